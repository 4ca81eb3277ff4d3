/*
 * Reads the state of a network link from outside sources: the output of ping, nmcli and iwconfig,
 * the kernel's address list and files under /sys/class/net. The tools' text is searched for key
 * words line by line, with output capped at 64 KiB. Results go into caller-owned blocks, buffers
 * or strings, and a source that can't be read mostly shows up as an empty text or a zero result.
 * The probes keep no state between calls. The two text parsers expect what wirelessToolOutput
 * returned, so one iwconfig run serves both.
 */
#include "services/network_probes.h"

#include "log.h"
#include "run_tool.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace {

constexpr size_t toolOutputLimit = 64 * 1024;
constexpr size_t wirelessFieldLimit = 127;

struct IfaddrsDeleter {
    void operator()(struct ifaddrs* list) const { freeifaddrs(list); }
};

template <size_t N>
void setText(char (&field)[N], const char* text)
{
    std::snprintf(field, N, "%s", text);
}

void addressText(const struct sockaddr* address, char* out, size_t size)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return;
    const auto* inet = reinterpret_cast<const struct sockaddr_in*>(address);
    inet_ntop(AF_INET, &inet->sin_addr, out, static_cast<socklen_t>(size));
}

// A tool that never ran tells nothing about the network (a shell would report exit 127).
bool notRun(int result, const std::string& output)
{
    return result == toolNotStarted || (result == 127 && output.empty());
}

std::string lineContaining(const std::string& text, const char* key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(key) != std::string::npos)
            return line;
    }
    return {};
}

// Drops one trailing carriage return, then shortens the text to the limit. A limit of npos means
// no shortening.
std::string cut(std::string text, size_t limit)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace

int checkInternetAvailability()
{
    std::string output;
    // The first run also captures error output, where ping writes lines such as "Network is
    // unreachable"; the search for "reachable" below matches those too. The second run reads
    // normal output alone and judges the loss figure, so a successful check starts ping twice.
    int result = runToolOutputAndErrors({"ping", "-c", "1", kPingTargetAddress}, output, toolOutputLimit);
    if (notRun(result, output)) {
        LOG_ERROR("Failed to run command: '%s'", "ping");
        return 0;
    }
    // Also the tool's own lines about unreachable networks and hosts.
    if (output.find("reachable") != std::string::npos)
        return 0;
    result = runToolOutput({"ping", "-c", "1", kPingTargetAddress}, output, toolOutputLimit);
    if (notRun(result, output)) {
        LOG_ERROR("Failed to run command: '%s'", "ping");
        return 0;
    }
    if (output.find("100% packet loss") == std::string::npos)
        return 1;
    LOG_INFO("NW NOT AVAIL");
    return 0;
}

int IPCheck(const char* interfaceName, NetworkStatusBlock& status)
{
    struct ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        logSystemError("getifaddrs");
        return 0;
    }
    std::unique_ptr<struct ifaddrs, IfaddrsDeleter> list(raw);
    // The list has one entry per address, and entries without an address are possible, hence the
    // null test. The loop doesn't stop at a match, so a later IPv4 address of the same interface
    // replaces the earlier one.
    for (const struct ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr ||
            std::strcmp(entry->ifa_name, interfaceName) != 0)
            continue;
        // addressText writes nothing for a missing or non-IPv4 address. Clearing all three fields
        // first keeps the netmask or broadcast of an earlier entry from being mixed with this one.
        status.ipAddress[0] = status.subnetMask[0] = status.broadcastAddress[0] = '\0';
        addressText(entry->ifa_addr, status.ipAddress, sizeof status.ipAddress);
        addressText(entry->ifa_netmask, status.subnetMask, sizeof status.subnetMask);
        addressText(entry->ifa_broadaddr, status.broadcastAddress, sizeof status.broadcastAddress);
    }
    // The block must come in with an empty ipAddress: without a matching entry nothing is written,
    // and an old text would count as a found address.
    if (status.ipAddress[0] != '\0')
        return 1;
    LOG_INFO("NO IP FOUND..");
    return 0;
}

int check_IP_type(const char* interfaceName, NetworkStatusBlock& status)
{
    // Set first, so that every early return below leaves a defined value.
    setText(status.dhcp, "0");
    const char* listCommand = "nmcli -t -f UUID,DEVICE connection show";
    std::string output;
    int result = runToolOutput({"nmcli", "-t", "-f", "UUID,DEVICE", "connection", "show"}, output, toolOutputLimit);
    std::string uuid;
    if (result == toolNotStarted) {
        LOG_ERROR("Failed to run command: '%s'", listCommand);
    } else {
        // Terse lines "UUID:DEVICE"; the first connection of the interface counts.
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            size_t colon = line.find(':');
            // The device must match exactly: "eth0" doesn't accept "eth01". A carriage return at
            // the line end is removed before the comparison.
            if (colon != std::string::npos && cut(line.substr(colon + 1), std::string::npos) == interfaceName) {
                uuid = line.substr(0, colon);
                break;
            }
        }
    }
    if (uuid.empty()) {
        LOG_ERROR("Failed to read UUID from the command output");
        return -1;
    }
    std::string showCommand = "nmcli --fields ipv4.method,ipv6.method connection show " + uuid;
    result = runToolOutput({"nmcli", "--fields", "ipv4.method,ipv6.method", "connection", "show", uuid.c_str()},
                           output, toolOutputLimit);
    if (result == toolNotStarted) {
        LOG_ERROR("Failed to run command: '%s'", showCommand.c_str());
        return 0;
    }
    // One line with "auto" is enough, so an IPv4 method of manual with an IPv6 method of auto
    // still gives "1".
    if (!lineContaining(output, "auto").empty())
        setText(status.dhcp, "1");
    else
        LOG_ERROR("Failed to read method from the command output");
    return 0;
}

bool readLinkAttribute(const char* interfaceName, const char* attribute, std::string& line)
{
    line.clear();
    // The name becomes part of a path, so an empty one or one with a slash would lead to a
    // different directory than the interface's own.
    if (interfaceName == nullptr || interfaceName[0] == '\0' || std::strchr(interfaceName, '/') != nullptr)
        return false;
    std::ifstream file(std::string("/sys/class/net/") + interfaceName + "/" + attribute);
    if (!file || !std::getline(file, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void readMacAddress(const char* interfaceName, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    std::string line;
    // The size passed to snprintf below is size - 1, which must be at least 1 to leave room for
    // the terminator. A 24-byte buffer thus takes up to 22 characters, enough for the 17 of an
    // Ethernet address.
    if (size < 2 || !readLinkAttribute(interfaceName, "address", line))
        return;
    std::snprintf(buffer, size - 1, "%s", line.c_str());
}

std::string wirelessToolOutput()
{
    std::string output;
    if (runToolOutput({"iwconfig", "wlan0"}, output, toolOutputLimit) == toolNotStarted)
        output.clear();
    return output;
}

std::string frequencyFromWirelessTool(const std::string& output)
{
    std::istringstream fields(lineContaining(output, "Frequency"));
    std::string field;
    // Takes the second word of the line: in "Mode:Managed Frequency:2.437 GHz" that is
    // "Frequency:2.437". A missing line or a single word makes the stream fail, and the result is
    // empty.
    fields >> field >> field;
    if (!fields)
        return {};
    std::string frequency;
    for (char c : field) {
        // Drops every character that occurs in the set, not the word as a unit; digits and the
        // point survive, leaving "2.437".
        if (std::strchr("Frequency=:", c) == nullptr)
            frequency += c;
    }
    return cut(frequency, wirelessFieldLimit);
}

std::string essidFromWirelessTool(const std::string& output)
{
    std::string line = lineContaining(output, "ESSID");
    size_t at = line.rfind("ESSID:");
    // Six is the length of "ESSID:", so ESSID:"Shop" yields the quoted name and the loop below
    // strips the quotes. Without the colon form the whole line is used.
    std::string value = at == std::string::npos ? line : line.substr(at + 6);
    std::string essid;
    for (char c : value) {
        if (c != '"')
            essid += c;
    }
    return cut(essid, wirelessFieldLimit);
}
