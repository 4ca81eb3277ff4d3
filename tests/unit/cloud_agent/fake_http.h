// An HTTPS transport for the agent's unit tests: records the requests and answers each with
// scripted body pieces; it notes when a request is started from inside another one's body.
#pragma once

#include "curl_filedownload/http_transport.h"

#include <functional>
#include <string>
#include <vector>

namespace agenttest {

class FakeHttp : public http::Transport {
public:
    int perform(const http::Request& request, const http::BodyHandler& onBody) override
    {
        if (inside_)
            nested = true;
        inside_ = true;
        requests.push_back(request);
        int code = result;
        for (const std::string& piece : reply ? reply(request) : std::vector<std::string>{}) {
            if (!onBody(piece)) {
                code = 23; // the library's write error
                break;
            }
        }
        inside_ = false;
        return code;
    }

    std::function<std::vector<std::string>(const http::Request&)> reply;
    std::vector<http::Request> requests;
    int result = 0;
    bool nested = false;

private:
    bool inside_ = false;
};

} // namespace agenttest
