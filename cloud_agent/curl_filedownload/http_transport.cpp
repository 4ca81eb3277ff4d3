/*
 * Carries out requests with libcurl. Each perform() turns a Request into options on a fresh
 * handle, runs it in the calling thread and fills the Reply afterwards. Meanwhile libcurl calls
 * back: onWrite hands body pieces to the caller's handler, onRead pulls upload bytes from the
 * request, and onProgress asks whether to stop. The installed transport and the stop check are
 * process-wide atomics, so one thread may set them while another reads them.
 */
#include "curl_filedownload/http_transport.h"

#include <atomic>
#include <curl/curl.h>

namespace http {
namespace {

// Not owned: whoever installs a transport must keep it alive while requests can still reach it.
std::atomic<Transport*> instance{nullptr};
std::atomic<StopCheck> stopCheck{nullptr};

constexpr const char* caFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* caPath = "/etc/ssl/certs";

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
    const BodyHandler* handler;
    const Request* request;
};

// No exception may leave this C callback.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    size_t length = size * count;
    auto* sink = static_cast<BodySink*>(user);
    try {
        // Any return other than length makes libcurl end the transfer with write error 23. An
        // empty handler lets the body pass unread.
        if (sink->handler && *sink->handler && !(*sink->handler)(std::string_view(data, length)))
            return 0;
        if (sink->request->keepGoing && !sink->request->keepGoing())
            return 0;
    } catch (...) {
        return 0;
    }
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* request = static_cast<const Request*>(user);
    try {
        long given = request->upload(buffer, size * count);
        // A count above the buffer's size is refused like -1, since libcurl would otherwise send
        // bytes beyond what was filled.
        if (given < 0 || static_cast<size_t>(given) > size * count)
            return CURL_READFUNC_ABORT;
        return static_cast<size_t>(given);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

// Ends a transfer at the program's stop request or when the request's own check says so.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Loaded once, so the pointer tested is the one called even if setStopCheck runs in between.
    StopCheck check = stopCheck.load();
    if (check != nullptr && check())
        return 1;
    auto* request = static_cast<const Request*>(user);
    try {
        // The condition groups as (no check, or check says go on) ? 0 : 1; a nonzero return aborts
        // the transfer.
        return !request->keepGoing || request->keepGoing() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

// Runs after failures too, because a transfer that broke off midway may already have a status and
// a length.
void readReply(CURL* h, Reply& reply, const char* errorBuffer, int code)
{
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        reply.status = status;
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        reply.contentLength = static_cast<double>(length);
    // libcurl does not fill the buffer for every error, so an empty one falls back to the general
    // text for the code.
    if (code != CURLE_OK)
        reply.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(static_cast<CURLcode>(code));
}

// Holds no state of its own: handle, header list and error buffer live only for one call.
class CurlTransport final : public Transport {
public:
    using Transport::perform;
    int perform(const Request& request, const BodyHandler& onBody, Reply& reply) override
    {
        // Clears what an earlier transfer left in a reused Reply, even if no handle can be made.
        reply = Reply{};
        std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
        if (!easy)
            return noHandle;
        CURL* h = easy.get();
        std::unique_ptr<curl_slist, ListCleanup> headers;
        for (const std::string& line : request.headers) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr)
                return CURLE_OUT_OF_MEMORY;
            // Appending to a non-empty list returns the same head, so reset() without release()
            // would free the list just grown. If the append fails, the old list is still owned and
            // gets freed.
            headers.release();
            headers.reset(grown);
        }
        // Addresses of locals and parameters suffice, since curl_easy_perform returns only after
        // its last callback.
        BodySink sink{&onBody, &request};
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
        curl_easy_setopt(h, CURLOPT_CAPATH, caPath);
        curl_easy_setopt(h, CURLOPT_PROXY, ""); // an empty proxy also ignores the environment's
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        // Without this libcurl never calls onProgress, and a stalled transfer could not be stopped
        // before its time-out.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
        if (request.upload) {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &request);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.uploadSize));
            // The upload option already means PUT; another method only replaces the word in the
            // request line.
            if (request.method != "PUT")
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl keeps this pointer without copying, so request.body must not change during
            // the transfer. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        } else if (request.method != "GET") {
            // Setting the post fields makes libcurl send a body, while the custom method replaces
            // the word POST.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
        int code = static_cast<int>(curl_easy_perform(h));
        readReply(h, reply, errorBuffer, code);
        return code;
    }
};

} // namespace

Transport* transport()
{
    return instance.load();
}

void setTransport(Transport* value)
{
    instance.store(value);
}

void setStopCheck(StopCheck check)
{
    stopCheck.store(check);
}

std::unique_ptr<Transport> makeCurlTransport()
{
    return std::make_unique<CurlTransport>();
}

std::string escapeQueryValue(std::string_view value)
{
    // libcurl takes length 0 as a request to call strlen, which a string_view's data need not
    // support.
    if (value.empty())
        return {};
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (escaped == nullptr)
        return {};
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

std::string urlForLog(std::string_view url)
{
    // For "a/b?c=1#d" end is 3 and "a/b" remains; with neither mark end is npos and the whole URL
    // is kept.
    size_t end = url.find_first_of("?#");
    return std::string(url.substr(0, end));
}

} // namespace http
