// Log and file uploads (filled in with the upload work).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> fileReqResp; // the user interface answered retrievefilereq

// Runs one upload job (a job description whose document names an API end point) and reports
// its statuses; on the jobs thread.
void getPresignedUrlAndUpload(const char* jobDescription);
