/*
 * Carries one upload job from its JSON description to a final status. getPresignedUrlAndUpload
 * cuts the job's fields into local buffers, reports progress, POSTs for an address and passes that
 * address to UploadLogFile. Two values travel through globals instead of parameters:
 * logtypeBuffer, which presignBody reads, and FileUploadUrl, which the reply handler
 * writeFileUploadUrl fills. Both are overwritten by the next job, so jobs must run one after the
 * other. threadExit is checked after the request and after the upload.
 */
#include "publishSubscribe/uploads.h"

#include "curl_filedownload/http_transport.h"
#include "log.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/log_redact.h"
#include "publishSubscribe/provisioning.h"

#include <cstring>
#include <ctime>
#include <string>

std::atomic<uint8_t> fileReqResp{0};
char logtypeBuffer[uploadTextSize];
char FileUploadUrl[uploadTextSize];

namespace {

constexpr size_t executionSize = 1024;   // "execution" and its job document: at most 1023 characters
constexpr size_t jobIdTextSize = 128;    // the job id: at most 127
constexpr size_t endpointSize = 256;     // "apiendpoint" and "accesstoken": at most 255
constexpr size_t bodyLimit = 255;
constexpr size_t presignPieceLimit = 8192;
constexpr long presignTimeoutSeconds = 60;

// An empty text matches no non-empty prefix; "LOGS_2" matches "LOGS".
bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Unknown shares the RECIPE text, so a job refused for its log_type is reported under that type.
const char* statusType(UploadKind kind)
{
    return kind == UploadKind::Logs ? "LOGS" : "RECIPE";
}

// The final flag adds a second log line and nothing else; the message goes out through jobAck
// either way.
void report(const char* status, const char* complete, UploadKind kind, const std::string& topic, bool final)
{
    std::string text = jobStatusText(status, complete, statusType(kind));
    if (final)
        LOG_INFO("status MESSAGE [%s]\n", text.c_str());
    LOG_INFO("clientMsg:[%s] jobTopic [%s]\n", text.c_str(), topic.c_str());
    jobAck(text.c_str(), topic.c_str());
}

// {"serialNumber" : "S","timestamp" : "T","jobId" : "J","mediaType":"L","fileFormat":"F"}
std::string presignBody(UploadKind kind, const char* jobId)
{
    const char* format = kind == UploadKind::Logs ? ".tar.gz" : ".zip";
    // The texts taken from the configuration and the job are escaped, so a quote in them cannot
    // end a JSON string early. The time stamp is in whole Unix seconds, sent as a string.
    std::string body = "{\"serialNumber\" : \"" + jsonEscape(deviceConfigContent[slot::DeviceId])
                       + "\",\"timestamp\" : \"" + std::to_string(static_cast<long long>(std::time(nullptr)))
                       + "\",\"jobId\" : \"" + jsonEscape(jobId) + "\",\"mediaType\":\"" + jsonEscape(logtypeBuffer)
                       + "\",\"fileFormat\":\"" + format + "\"}";
    return body.substr(0, bodyLimit);
}

// The pre-signed-URL request; false when no transfer could be made.
bool requestPresignedUrl(const char* endpoint, const char* accessToken, UploadKind kind, const char* jobId)
{
    http::Transport* transport = http::transport();
    if (transport == nullptr) {
        LOG_ERROR("couldn't init curl");
        return false;
    }
    // Emptied before the transfer: if no reply arrives, the address of the previous job must not
    // be used for this one.
    std::memset(FileUploadUrl, 0, sizeof FileUploadUrl);
    http::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {"Content-Type: application/json", std::string("devicetoken: ") + deviceToken,
                       std::string("accesstoken: ") + accessToken};
    request.body = presignBody(kind, jobId);
    request.timeoutSeconds = presignTimeoutSeconds;
    // Both tokens travel in the headers, so logging the body does not print them.
    LOG_INFO("request for presigned url JSON:%s", request.body.c_str());
    bool aborted = false;
    // The handler's byte count becomes the transport's continue flag: a piece taken whole gives
    // true, a refused one returns 0 and gives false.
    int code = transport->perform(request, [&aborted](std::string_view piece) {
        return writeFileUploadUrl(piece.data(), 1, piece.size(), &aborted) == piece.size();
    });
    if (code == http::noHandle) {
        LOG_ERROR("couldn't init curl");
        return false;
    }
    // Any code other than noHandle ends in true, even that of a failed transfer. The caller then
    // works with whatever address the handler stored, possibly an empty one.
    LOG_INFO("curl_easy_perform: %d", code);
    return true;
}

} // namespace

// Case matters and the first match decides: "Settings" and "CookBook" both give Recipe, while
// "logs" or an empty text gives Unknown.
UploadKind uploadKindOf(const char* logType)
{
    if (startsWith(logType, g_logRetrieval))
        return UploadKind::Logs;
    if (startsWith(logType, g_settingsRetrieval) || startsWith(logType, g_cookbookRetrieval))
        return UploadKind::Recipe;
    return UploadKind::Unknown;
}

size_t writeFileUploadUrl(const char* piece, size_t size, size_t count, bool* abortFlag)
{
    size_t length = size * count;
    // A piece of 8192 bytes is still taken. One of 9000 sets the flag and returns 0, which differs
    // from its size and so stops the transfer.
    if (length > presignPieceLimit) {
        if (abortFlag != nullptr)
            *abortFlag = true;
        LOG_ERROR("Not enough memory to get filedownload");
        return 0;
    }
    // Each piece is read as one whole reply; a piece without the address leaves none.
    std::string text(piece, length);
    std::memset(FileUploadUrl, 0, sizeof FileUploadUrl);
    char body[executionSize] = {};
    // The address is looked up inside "body" alone; a reply without that object leaves
    // FileUploadUrl empty, yet the piece still counts as taken.
    if (getJsonObjectValue(text.c_str(), "body", body, sizeof body) == 1)
        getJsonObjectValue(body, "presignedUrl", FileUploadUrl, sizeof FileUploadUrl);
    return length;
}

void getPresignedUrlAndUpload(const char* jobDescription)
{
    LOG_INFO("file request received data [%s]\n", withoutAccessToken(jobDescription).c_str());
    char execution[executionSize] = {};
    char document[executionSize] = {};
    char jobId[jobIdTextSize] = {};
    char endpoint[endpointSize] = {};
    char accessToken[endpointSize] = {};
    // As a global it keeps the last job's text; without this a job lacking "log_type" could run as
    // the previous kind.
    std::memset(logtypeBuffer, 0, sizeof logtypeBuffer);
    // The order matters: jobDocument and jobId are read out of execution, and the three upload
    // fields out of document.
    getJsonObjectValue(jobDescription, "execution", execution, sizeof execution);
    getJsonObjectValue(execution, "jobDocument", document, sizeof document);
    getJsonObjectValue(execution, "jobId", jobId, sizeof jobId);
    getJsonObjectValue(document, "log_type", logtypeBuffer, sizeof logtypeBuffer);
    getJsonObjectValue(document, "apiendpoint", endpoint, sizeof endpoint);
    getJsonObjectValue(document, "accesstoken", accessToken, sizeof accessToken);
    // Needs jobId to be filled already. Client c1 with job 7 gives $aws/things/c1/jobs/7/update.
    std::string topic = std::string("$aws/things/") + AWS_IOT_MQTT_CLIENT_ID + "/jobs/" + jobId + "/update";

    UploadKind kind = uploadKindOf(logtypeBuffer);
    // Sent before the kind is checked, so an unknown log_type shows as IN_PROGRESS 20 and then
    // FAILED 100.
    report("IN_PROGRESS", "20", kind, topic, false);
    if (kind == UploadKind::Unknown) {
        // Nothing of this kind can be prepared or sent.
        LOG_ERROR("log_type [%s] names no upload", logtypeBuffer);
        report("FAILED", "100", kind, topic, true);
        return;
    }
    if (!requestPresignedUrl(endpoint, accessToken, kind, jobId) || threadExit.load() != 0)
        return;
    report("IN_PROGRESS", "50", kind, topic, false);
    int result = UploadLogFile(FileUploadUrl);
    if (threadExit.load() != 0)
        return; // stopping: the job runs again after the restart
    LOG_INFO("File Upload satus [%d]\n", result);
    // UploadLogFile gives the HTTP status of the PUT. 200 alone is success; 0 (nothing uploaded),
    // 204 or 403 all report FAILED.
    if (result == 200) {
        LOG_INFO("file uploaded successfully..");
        report("SUCCEEDED", "100", kind, topic, true);
    } else {
        report("FAILED", "100", kind, topic, true);
    }
}
