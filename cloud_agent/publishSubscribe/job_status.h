// Job status reporting (filled in with the job-status work).
#pragma once

#include <cstddef>

// The cloud's event name for a controller's update report, or "" when the text is none.
void matchCanAndAwsEvents(const char* text, char* name, size_t size);
// Takes an update outcome reported by the fryer or the user interface.
void updateDownloadStatus(const char* text);
// Reports the gateway-module install's result at the first connect of a run.
void sendZepuJobStatus();
