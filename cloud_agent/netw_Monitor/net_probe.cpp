/*
 * Reads the network state from the system: shell command output, the getifaddrs list and the
 * wireless statistics ioctl. The calls to the system go through the function in overrides when one
 * is set and through the real one otherwise, so tests can replace them one by one. readIPFromRoute
 * works on listIpv4Addresses and therefore follows the same choice.
 */
#include "netw_Monitor/net_probe.h"

#include "log.h"
#include "run_tool.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/wireless.h>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

NetProbe overrides; // set by unit tests before any thread runs

std::string numeric(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

struct IfaddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

int realCommand(const char* command, char* buffer, size_t length)
{
    // Clearing first leaves an empty, terminated string when the command does not start, so
    // callers may read the buffer whatever the result.
    std::memset(buffer, 0, length);
    if (command == nullptr || length == 0)
        return 1;
    std::string output;
    // The limit of length - 1 keeps the last zero byte from the memset as terminator: a 100-byte
    // buffer takes at most 99 bytes of output.
    int result = runToolOutput({"/bin/sh", "-c", command}, output, length - 1);
    if (result == toolNotStarted)
        return 1;
    std::memcpy(buffer, output.data(), output.size());
    return result == 0 ? 0 : 2;
}

std::optional<std::vector<Ipv4Entry>> realAddresses()
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        logSystemError("getifaddrs");
        return std::nullopt;
    }
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    std::vector<Ipv4Entry> entries;
    for (ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address can have a null ifa_addr, which must be tested before
        // the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        entries.push_back({entry->ifa_name, numeric(entry->ifa_addr), numeric(entry->ifa_netmask),
                           numeric(entry->ifa_broadaddr)});
    }
    return entries;
}

WirelessStats realWireless(const char* interface, unsigned& level)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logSystemError("datagram socket error");
        return WirelessStats::SocketFailed;
    }
    iw_statistics stats;
    std::memset(&stats, 0, sizeof stats);
    iwreq request;
    std::memset(&request, 0, sizeof request);
    // At most IFNAMSIZ - 1 characters are copied into zeroed memory, so the name stays terminated.
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    request.u.data.pointer = &stats;
    request.u.data.length = sizeof stats;
    request.u.data.flags = 1;
    int rc = ioctl(fd, SIOCGIWSTATS, &request);
    close(fd);
    if (rc < 0) {
        logSystemError("SIOCGIWSTATS error:");
        return WirelessStats::RequestFailed;
    }
    level = stats.qual.level;
    return WirelessStats::Ok;
}

} // namespace

int CMD(const char* command, char* buffer, size_t length)
{
    if (length == 0)
        return 1;
    return (overrides.command ? overrides.command : realCommand)(command, buffer, length);
}

std::optional<std::vector<Ipv4Entry>> listIpv4Addresses()
{
    return (overrides.addresses ? overrides.addresses : realAddresses)();
}

// Scans the whole list without stopping, so the last entry for the interface wins. The address is
// cut to 29 characters, which with the terminator fill the 30 bytes of output. A failed listing
// gives 0, the same as no address.
int readIPFromRoute(const char* interface, char* output)
{
    std::optional<std::vector<Ipv4Entry>> entries = listIpv4Addresses();
    if (!entries)
        return 0;
    std::string found;
    for (const Ipv4Entry& entry : *entries) {
        if (entry.interface == interface)
            found = entry.address.substr(0, 29);
    }
    if (found.empty())
        return 0;
    if (output != nullptr)
        std::snprintf(output, 30, "%s", found.c_str());
    return 1;
}

WirelessStats readWirelessLevel(const char* interface, unsigned& level)
{
    level = 0;
    return (overrides.wireless ? overrides.wireless : realWireless)(interface, level);
}

void setNetProbeForTests(const NetProbe& probe)
{
    overrides = probe;
}
