/*
 * Measures the radio signal of a wireless interface and passes it on as text, frame and bars. The
 * interface is found by asking each packet-level entry of the system's list whether it is
 * wireless, then its statistics bytes are turned into dBm and bars. getWifiSignal writes these
 * into a text, and sendWifiSignal reads them back out of it, so the frame carries the numbers of
 * the text. The latest bars stay in an atomic that other threads can read without a lock.
 */
#include "services/wifi_signal.h"

#include "log.h"
#include "requests/gateway_frames.h"
#include "services/wireless_requests.h"
#include "unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <memory>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

// Written by whichever thread measured last, read by the service-tester check: one byte.
std::atomic<uint8_t> wifiSignalBars{0};

// Lets a unique_ptr own the getifaddrs list, which has to be released with freeifaddrs and not
// delete.
struct IfaddrsDeleter {
    void operator()(struct ifaddrs* list) const { freeifaddrs(list); }
};

// The characters of a member's value after `"key": "` up to the closing quote, at most 4.
int readBackValue(const char* text, const char* key)
{
    // Room for a key of up to 29 characters, with its two quotes and the terminator.
    char quoted[32];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* at = std::strstr(text, quoted);
    char value[5] = {};
    if (at != nullptr) {
        // The search starts behind the key's closing quote, so the next quote opens the value.
        // This works because the text writes its numbers as quoted strings.
        const char* open = std::strchr(at + std::strlen(quoted), '"');
        if (open != nullptr) {
            ++open;
            size_t length = std::strcspn(open, "\"");
            std::memcpy(value, open, length < 4 ? length : 4);
        }
    }
    // A missing key leaves the zeroed buffer empty, which reads as 0. For "WiFiLevel": "-67" the
    // buffer holds -67, and the fifth byte keeps even a 4 character value terminated.
    return std::atoi(value);
}

} // namespace

int isWirelessInterface(const char* interfaceName)
{
    if (interfaceName == nullptr || interfaceName[0] == '\0')
        return 0;
    // One byte more than strncpy may fill, so a name of full length still ends in a zero.
    char name[IFNAMSIZ + 1] = {};
    std::strncpy(name, interfaceName, IFNAMSIZ);
    UniqueFd requests(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!requests.valid())
        return 0;
    return wirelessNameRequest(requests.get(), name) == 0 ? 1 : 0;
}

int getWirelessInterfaceName(char* name)
{
    struct ifaddrs* raw = nullptr;
    if (name == nullptr || getifaddrs(&raw) != 0)
        return -1;
    std::unique_ptr<struct ifaddrs, IfaddrsDeleter> list(raw);
    int found = -1;
    for (const struct ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // Packet entries exist for interfaces without an IP address too, so one that is not
        // connected yet is still found. Entries can come without an address, hence the null check
        // before the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || entry->ifa_name == nullptr)
            continue;
        if (isWirelessInterface(entry->ifa_name) == 1) {
            std::snprintf(name, IFNAMSIZ, "%s", entry->ifa_name);
            found = 1;
        }
    }
    return found;
}

uint8_t wifiBarsForLevel(int level)
{
    if (level >= -73)
        return 5;
    if (level >= -83)
        return 4;
    if (level >= -94)
        return 3;
    return 2;
}

int getWifiSignal(char* text)
{
    char interfaceName[IFNAMSIZ + 1] = {};
    // Without a wireless interface the empty name goes on to the statistics request, whose failure
    // ends the measurement.
    if (getWirelessInterfaceName(interfaceName) != 1)
        interfaceName[0] = '\0';
    UniqueFd requests(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!requests.valid()) {
        // Saved first, because the logging call may change errno.
        int error = errno;
        logSystemError("Could not create simple datagram socket");
        LOG_ERROR("datagram socket not created errno[%d]", error);
        return -1;
    }
    WirelessStats stats{};
    if (wirelessStatsRequest(requests.get(), interfaceName, stats) != 0) {
        // A failed request is no measurement: reporting its zero bytes would read as 5 bars.
        logSystemError("Error performing SIOCGIWSTATS on wireless");
        return -1;
    }
    // The byte holds dBm + 256: 189 gives -67 and so 5 bars, 170 gives -86 and so 3.
    int level = static_cast<int>(stats.level) - 256;
    int noise = static_cast<int>(stats.noise) - 256;
    uint8_t bars = wifiBarsForLevel(level);
    wifiSignalBars.store(bars);

    char stamp[32] = {};
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text, kWifiSignalTextSize,
                  "{ \"host\": \"\", \"U\": \"%s\", \"WiFiLinkQual\": \"%d\", \"WiFiLevel\": \"%d\", "
                  "\"WiFiNoise\": \"%d\" }",
                  stamp, bars, level, noise);
    return 0;
}

int sendWifiSignal()
{
    // Zeroed because a failed getWifiSignal leaves it alone; the empty text then reads back as
    // three zeros.
    char text[kWifiSignalTextSize] = {};
    getWifiSignal(text);
    auto bars = static_cast<int8_t>(readBackValue(text, "WiFiLinkQual"));
    auto level = static_cast<int8_t>(readBackValue(text, "WiFiLevel"));
    auto noise = static_cast<int8_t>(readBackValue(text, "WiFiNoise"));
    return sendWifiSignalFrame(bars, level, noise);
}

uint8_t getWifiSignalBars()
{
    return wifiSignalBars.load();
}

int sampleWifiLevel(const char* interfaceName, int& level)
{
    UniqueFd requests(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!requests.valid()) {
        int error = errno;
        logSystemError("datagram socket error");
        LOG_ERROR("Could not create datagram socket errno[%d]", error);
        return -1;
    }
    WirelessStats stats{};
    if (wirelessStatsRequest(requests.get(), interfaceName, stats) != 0) {
        int error = errno;
        logSystemError("SIOCGIWSTATS error");
        LOG_ERROR("SIOCGIWSTATS ioctl errno[%d]", error);
        return -1;
    }
    // Written on success only, so after -1 the caller's variable keeps its old value.
    level = static_cast<int>(stats.level) - 256;
    return 0;
}

void resetWifiSignalForTests()
{
    wifiSignalBars.store(0);
}
