// The supervisor's network pre-check: an address on a link, the resolver pointed at it, and
// the provisioning service's answer that the gateway is online.
#pragma once

#include <cstddef>
#include <string_view>

namespace netpaths {
inline constexpr const char* resolvConf = "/etc/resolv.conf";
inline constexpr const char* pppResolvConf = "/etc/ppp/resolv.conf";
inline constexpr const char* networkManagerResolvConf = "/run/NetworkManager/resolv.conf";
} // namespace netpaths

constexpr size_t statusResponseSize = 8192;

// 1 online, 0 not after 5 passes.
int preCheckBeforeConnect(int region);
int internetMonitoring(int region);
// 1 the reply contains "You are online!", 0 otherwise.
int getCurlResponse(const char* url);
// Keeps the chunk as the last reply text; 0 (flag set) for a chunk that is too long.
size_t curl_callback(std::string_view chunk, bool& tooLong);
// Points /etc/resolv.conf at the resolver file of the active link, when that file exists.
void pointResolverAt(const char* source);
