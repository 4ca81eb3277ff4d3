// The two wireless-extension requests the gateway makes: the protocol name (is it wireless?)
// and the statistics (link quality, level, noise). A build with GATEWAY_TEST_HOOKS answers both
// for one interface from the file named by GATEWAY_WIRELESS_FILE, for kernels without wireless
// extensions; the shipped build only asks the kernel.
#pragma once

#include <cstdint>

struct WirelessStats {
    uint8_t quality;
    uint8_t level; // dBm + 256 for the usual drivers
    uint8_t noise;
};

// 0 when the interface answers the protocol-name request (it is wireless), -1 otherwise.
int wirelessNameRequest(int fd, const char* interfaceName);
// 0 with the statistics, -1 when the request failed (errno set).
int wirelessStatsRequest(int fd, const char* interfaceName, WirelessStats& stats);
