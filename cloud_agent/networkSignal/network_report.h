// The agent's network report for the device shadow: which link is active and how it is.
#pragma once

#include <cstddef>

namespace netpaths {
inline constexpr const char* interfaces = "/etc/network/interfaces";
} // namespace netpaths

struct NetworkDetail {
    char networkType[16];
    char level[16];
    char strength[16];
    char ipAddress[128];
    char subnetMask[128];
    char dnsAddress[128];
    char dhcp[16];
    char rsrp[16];
    char rsrq[16];
};

struct WifiConfig {
    char ssid[128];
    char keyMgmt[16];
    char band[128];
};

constexpr size_t networkReportSize = 2048;

// Builds the report for the mode text into buffer (networkReportSize bytes); 1 publish it,
// 0 do not. Calls are serialised: the two callers never run it at the same time.
int getNetwork(char* buffer, const char* modeText);

int validateIPAddress(const char* interface);
int checkIPType(const char* pattern);
void fillNotApplicableForNoIp();
void readWiFiConf();

// The signal number of an AT+CSQ reply with the modem's echo on (0 when there is none), and
// the level it is reported as.
int csqNumber(const char* reply);
const char* cellularLevel(int number);

void resetNetworkReportForTests();
