#include "curl_filedownload/http_transport.h"

#include <atomic>
#include <curl/curl.h>

namespace http {
namespace {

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
};

// No exception may leave this C callback.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    size_t length = size * count;
    auto* sink = static_cast<BodySink*>(user);
    try {
        if (sink->handler && *sink->handler && !(*sink->handler)(std::string_view(data, length)))
            return 0;
    } catch (...) {
        return 0;
    }
    return length;
}

int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    StopCheck check = stopCheck.load();
    return check != nullptr && check() ? 1 : 0;
}

class CurlTransport final : public Transport {
public:
    int perform(const Request& request, const BodyHandler& onBody) override
    {
        std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
        if (!easy)
            return noHandle;
        CURL* h = easy.get();
        std::unique_ptr<curl_slist, ListCleanup> headers;
        for (const std::string& line : request.headers) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr)
                return CURLE_OUT_OF_MEMORY;
            headers.release();
            headers.reset(grown);
        }
        BodySink sink{&onBody};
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
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
        return static_cast<int>(curl_easy_perform(h));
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
    size_t end = url.find_first_of("?#");
    return std::string(url.substr(0, end));
}

} // namespace http
