/*
 * Decides whether the gateway can reach the provisioning service before the agent connects. Each
 * pass looks for an interface with an IPv4 address, points the resolver link at its file and then
 * fetches the status URL, in that order because the fetch may need the resolver. The reply text
 * passes through the static statusResponse buffer, which curl_callback fills and getCurlResponse
 * searches.
 */
#include "netw_Monitor/online_check.h"

#include "curl_filedownload/http_transport.h"
#include "log.h"
#include "netw_Monitor/net_probe.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/provisioning.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
char statusResponse[statusResponseSize]; // the connection thread's only
constexpr int preCheckPasses = 5;
} // namespace

size_t curl_callback(std::string_view chunk, bool& tooLong)
{
    // 8191 bytes fit and leave one for the terminator; from 8192 on, the flag is set and
    // getCurlResponse returns 0 whatever perform reports.
    if (chunk.size() > statusResponseSize - 1) {
        tooLong = true;
        return 0;
    }
    std::memcpy(statusResponse, chunk.data(), chunk.size());
    statusResponse[chunk.size()] = '\0';
    return chunk.size();
}

int getCurlResponse(const char* url)
{
    LOG_INFO("networkstatusurl : %s", http::urlForLog(url).c_str());
    http::Transport* transport = http::transport();
    if (transport == nullptr)
        return 0;
    http::Request request;
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.timeoutSeconds = 60;
    // Without this, a reply with no body would be judged by the text of the previous one.
    statusResponse[0] = '\0';
    bool tooLong = false;
    int result = transport->perform(request, [&tooLong](std::string_view chunk) {
        return curl_callback(chunk, tooLong) == chunk.size() && !tooLong;
    });
    if (result != 0 || tooLong)
        return 0;
    LOG_INFO("statusResponse  : %s\n", statusResponse);
    return std::strstr(statusResponse, "You are online!") != nullptr ? 1 : 0;
}

int internetMonitoring(int region)
{
    char base[provUrlSize] = {};
    readRQSEndpoint(base, region);
    char url[2048];
    std::snprintf(url, sizeof url, "%sstatus", base);
    if (getCurlResponse(url) == 1) {
        LOG_INFO("Connection Status : ONLINE");
        return 1;
    }
    return 0;
}

void pointResolverAt(const char* source)
{
    std::string target = agentPath(netpaths::resolvConf);
    std::string from = agentPath(source);
    // Without the link's resolver file the current one is better than none.
    if (access(from.c_str(), R_OK) != 0)
        return;
    // rename replaces the old link in one step, so no reader finds resolv.conf missing. symlink
    // fails on an existing name, hence the unlink of a leftover temporary first.
    std::string temporary = target + ".gwtmp";
    unlink(temporary.c_str());
    if (symlink(from.c_str(), temporary.c_str()) != 0) {
        logSystemError("symlink resolv.conf");
        return;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        logSystemError("rename resolv.conf");
        unlink(temporary.c_str());
    }
}

int preCheckBeforeConnect(int region)
{
    for (int pass = 0; pass < preCheckPasses; ++pass) {
        if (readIPFromRoute("wlan0", nullptr) || readIPFromRoute("eth0", nullptr) || readIPFromRoute("ppp0", nullptr)) {
            // ppp0 decides the resolver file even when wlan0 or eth0 also has an address.
            bool ppp = readIPFromRoute("ppp0", nullptr) == 1;
            pointResolverAt(ppp ? netpaths::pppResolvConf : netpaths::networkManagerResolvConf);
            if (internetMonitoring(region) == 1)
                return 1;
            LOG_INFO("no internet connection");
            // A pass with an address but no answer waits 1 s and then 5 s, a pass without an
            // address only 5 s. A false return from agentSleep ends the check early.
            if (!agentSleep(1s))
                return 0;
        } else {
            LOG_INFO("ip address not valid");
        }
        if (!agentSleep(5s))
            return 0;
    }
    return 0;
}
