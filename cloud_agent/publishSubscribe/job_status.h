// Job status reporting: the status text, its publication, the job status files and the
// final statuses of update jobs.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t jobIdSize = 100;

// {"status":"S","statusDetails":{"complete":"P","type":"T"}}, at most 255 characters.
std::string jobStatusText(const char* status, const char* complete, const char* type);
// JOB_TOPIC + job id + "/update".
std::string jobUpdateTopic(const char* jobId);

// Publishes the status on the topic, then on the topic without its first character. 0 both
// sent; -1 no topic (nothing sent, stored or closed); else the failing code, after which the
// connection is closed and the status kept for the next connect.
int jobAck(const char* text, const char* topic);

// Records the job in the status file its type names ("id,type", no line end).
void fileUpdateStatus(const char* jobId, const char* jobType);
// The job id recorded in the status file into jobId (jobIdSize bytes), unchanged when none; 0.
int getJobIdValues(const char* fixedPath, char* jobId);

// The cloud's event name for a controller's update report, or "" when the text is none.
void matchCanAndAwsEvents(const char* text, char* name, size_t size);
// Sends the final statuses that are due. Each goes to the job recorded in its kind's status
// file; the given topic is used only when that file names no job.
void formAndSendMsgToCloud(const char* topic);
// Takes an update outcome reported by the user interface.
void updateDownloadStatus(const char* text);
// Reports the gateway-module install's result at the first connect of a run.
void sendZepuJobStatus();
