// Log and file uploads: an upload job asks its API end point for a pre-signed address, the user
// interface prepares the file, and the log archive or the recipe file goes up with a PUT.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace uploadpaths {
inline constexpr const char* logFolder = "/media/service/korvex/upload/log";
inline constexpr const char* recipeFolder = "/media/service/korvex/upload/recipe";
} // namespace uploadpaths

inline constexpr const char* g_logRetrieval = "LOGS";
inline constexpr const char* g_settingsRetrieval = "Settings";
inline constexpr const char* g_cookbookRetrieval = "CookBook";

enum class UploadKind { Logs, Recipe, Unknown };
// By the start of the job's "log_type".
UploadKind uploadKindOf(const char* logType);

constexpr size_t uploadTextSize = 2048;
extern char logtypeBuffer[uploadTextSize];   // "log_type" of the running (or last) upload job
extern char FileUploadUrl[uploadTextSize];   // its pre-signed address; never logged
extern std::atomic<uint8_t> fileReqResp;     // the user interface answered retrievefilereq

// Runs one upload job (a job description whose document names an API end point) and reports
// its statuses; on the jobs thread. A stop request ends it without a final status, so the job
// runs again after the restart.
void getPresignedUrlAndUpload(const char* jobDescription);

// Reply handler of the pre-signed-URL request, for each piece: the bytes taken, 0 to abort.
size_t writeFileUploadUrl(const char* piece, size_t size, size_t count, bool* abortFlag);

// Asks the user interface for the file, prepares it and PUTs it to the address: the HTTP status
// of the PUT, or 0 when nothing was uploaded.
int UploadLogFile(const char* presignedUrl);
