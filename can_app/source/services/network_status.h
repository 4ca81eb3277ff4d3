// The once-a-minute network check of a Wi-Fi or Ethernet link and its shadow fragment
// (NetworkStatusShadow), sent to the cloud agent whenever the graded status changes.
#pragma once

#include <cstddef>
#include <string>

// The graded status of the link; a change of any field sends a fragment.
struct NetworkStatusBlock {
    char quality[16];          // Excellent, Good, Fair, Poor, Ping Failed, NA, No IP or empty
    char signalStrength[32];   // "%d dBm" or NA
    char ipAddress[128];
    char subnetMask[128];
    char broadcastAddress[128]; // sent as "dnsAddress"
    char dhcp[40];             // "1" automatic address, else "0"
};
bool operator==(const NetworkStatusBlock& a, const NetworkStatusBlock& b);

// Rebuilt at every check, not compared.
struct WifiDetailsBlock {
    char networkName[128];
    char securityType[16];
    char frequencyBand[10];
};

// One check (timer thread). The send result when a fragment went out, else 0.
int checkNetworkStatus();

void setWifiSecurityType(WifiDetailsBlock& details, const char* keyMgmt);
void setWifiFrequencyBand(WifiDetailsBlock& details, const char* frequency);
// Quality NA or No IP puts the same text into the three address fields.
void propagateNoIp(NetworkStatusBlock& status);
// Grade of a level in dBm: -49 and above Excellent, down to -60 Good, down to -70 Fair, else Poor.
const char* wifiQualityForLevel(int level);

// What the check reads from the system; tests replace it. Every member must be set.
struct NetworkProbes {
    int (*wirelessInterfaceName)(char* name); // 1 found, -1 none
    void (*readMac)(const char* interfaceName, char* out, size_t size);
    // The first line of /sys/class/net/<interface>/<attribute>; false when it cannot be read.
    bool (*readLinkAttribute)(const char* interfaceName, const char* attribute, std::string& line);
    std::string (*wirelessToolOutput)(); // what "iwconfig wlan0" prints
    int (*ipCheck)(const char* interfaceName, NetworkStatusBlock& status);
    int (*ipType)(const char* interfaceName, NetworkStatusBlock& status);
    int (*levelSample)(const char* interfaceName, int& level); // 0 sample taken
    int (*internetAvailable)();                                // 1 reachable
};
const NetworkProbes& defaultNetworkProbes();
void setNetworkProbes(const NetworkProbes* probes); // nullptr: the real ones
void resetNetworkStatusForTests();                  // last status sent, the level average
