// An HTTPS transport for the agent's unit tests: records the requests and answers each with
// scripted body pieces, a status and a content length; it reads an upload's source whole and
// notes when a request is started from inside another one's body.
#pragma once

#include "curl_filedownload/http_transport.h"

#include <functional>
#include <string>
#include <vector>

namespace agenttest {

class FakeHttp : public http::Transport {
public:
    using http::Transport::perform;
    int perform(const http::Request& request, const http::BodyHandler& onBody, http::Reply& answer) override
    {
        if (inside_)
            nested = true;
        inside_ = true;
        requests.push_back(request);
        uploaded.emplace_back();
        int code = resultFor ? resultFor(request) : result;
        if (request.upload) {
            char buffer[1000];
            long got;
            while ((got = request.upload(buffer, sizeof buffer)) > 0)
                uploaded.back().append(buffer, static_cast<size_t>(got));
            if (got < 0)
                code = 42; // the library's "aborted by callback"
        }
        std::vector<std::string> pieces = reply ? reply(request) : std::vector<std::string>{};
        double total = 0;
        for (const std::string& piece : pieces)
            total += static_cast<double>(piece.size());
        for (const std::string& piece : pieces) {
            if (code != 0)
                break;
            if (!onBody(piece)) {
                code = 23; // the library's write error
                break;
            }
        }
        answer = http::Reply{};
        answer.status = status;
        answer.contentLength = contentLength == useBodyLength ? total : contentLength;
        if (code != 0)
            answer.errorText = "scripted failure";
        inside_ = false;
        return code;
    }

    static constexpr double useBodyLength = -2;

    std::function<std::vector<std::string>(const http::Request&)> reply;
    std::vector<http::Request> requests;
    std::vector<std::string> uploaded; // per request: the bytes its upload source gave
    int result = 0;
    std::function<int(const http::Request&)> resultFor; // when set, in place of result
    long status = 200;
    double contentLength = useBodyLength; // -1: announced none
    bool nested = false;

private:
    bool inside_ = false;
};

} // namespace agenttest
