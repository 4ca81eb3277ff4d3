// The agent's view of the network: shell commands, interface addresses and Wi-Fi
// statistics, each behind a seam so the report and the pre-check are unit-tested alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Runs a fixed command line through the shell; at most length - 1 bytes of its output.
// 0 ok, 1 the command cannot be started, 2 it ended with a non-zero status.
int CMD(const char* command, char* buffer, size_t length);

struct Ipv4Entry {
    std::string interface;
    std::string address;
    std::string netmask;
    std::string broadcast;
};

// The IPv4 entries of every interface; nothing when the listing fails.
std::optional<std::vector<Ipv4Entry>> listIpv4Addresses();

// 1 the interface has an IPv4 address (copied into output, 30 bytes, when given), 0 not.
int readIPFromRoute(const char* interface, char* output);

enum class WirelessStats { Ok, SocketFailed, RequestFailed };
// The 8-bit signal level of the interface's wireless statistics.
WirelessStats readWirelessLevel(const char* interface, unsigned& level);

struct NetProbe {
    int (*command)(const char* command, char* buffer, size_t length) = nullptr;
    std::optional<std::vector<Ipv4Entry>> (*addresses)() = nullptr;
    WirelessStats (*wireless)(const char* interface, unsigned& level) = nullptr;
};
// Unit tests only; a default NetProbe restores the real system.
void setNetProbeForTests(const NetProbe& probe);
