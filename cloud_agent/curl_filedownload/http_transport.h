// The agent's one way to make an HTTPS request: the logic builds a request and reads the
// reply body piece by piece; the libcurl transport or a test fake carries it out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Result when no transfer handle can be made.
constexpr int noHandle = 65535;

// Fills the buffer with the next piece of an upload; the bytes given (0 at the end), or -1 to abort.
using BodySource = std::function<long(char* buffer, size_t size)>;

struct Request {
    std::string method = "GET"; // GET, POST or PUT
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    long timeoutSeconds = 60;
    // A PUT whose body comes from the source (uploadSize bytes) instead of `body`.
    BodySource upload;
    int64_t uploadSize = -1;
    // Asked about once a second and after each piece; false ends the transfer (the stop request).
    std::function<bool()> keepGoing;
};

// What the server answered besides the body.
struct Reply {
    long status = 0;           // HTTP status; 0 when no status line came
    double contentLength = -1; // the announced Content-Length; -1 when none
    std::string errorText;     // the library's own words for a failed transfer
};

// One piece of the reply body; false aborts the transfer (a write error).
using BodyHandler = std::function<bool(std::string_view piece)>;

class Transport {
public:
    virtual ~Transport() = default;
    // The transfer's result code: 0 when it completed, whatever the HTTP status.
    virtual int perform(const Request& request, const BodyHandler& onBody, Reply& reply) = 0;
    int perform(const Request& request, const BodyHandler& onBody)
    {
        Reply unused;
        return perform(request, onBody, unused);
    }
};

// The process's transport; nullptr until one is installed (then every request gets noHandle).
Transport* transport();
void setTransport(Transport* instance);

// A transfer under way ends (with libcurl's "aborted by callback") once this returns true: the
// process's stop request. nullptr: transfers run to their end or time-out.
using StopCheck = bool (*)();
void setStopCheck(StopCheck check);

// Every request: HTTPS only (redirects too), the server checked against the system CA store
// and by host name, no proxy from the environment, no verbose output, no signals.
std::unique_ptr<Transport> makeCurlTransport();

// A value for a query string, percent-encoded by libcurl.
std::string escapeQueryValue(std::string_view value);

// A URL without its query and fragment: what may appear in the log.
std::string urlForLog(std::string_view url);

} // namespace http
