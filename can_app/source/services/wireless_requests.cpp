/*
 * Asks the kernel through two ioctls whether an interface is wireless and how strong its signal
 * is. Both requests go out on a socket that the caller opens and closes, with a cleared request
 * block carrying the interface name. The kernel's statistics record is cut down to three raw
 * bytes, which leaves the conversion to dBm to the caller. In a test build a hook file is
 * consulted first, and the kernel is asked only when the file does not name the interface.
 */
#include "services/wireless_requests.h"

#include <cerrno>
#include <cstring>
#include <net/if.h> // before linux/wireless.h, which then leaves the libc definitions alone
#include <linux/wireless.h>
#include <sys/ioctl.h>

#ifdef GATEWAY_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <string>
#endif

namespace {

#ifdef GATEWAY_TEST_HOOKS
// The hook file holds one line "INTERFACE LEVEL NOISE [QUALITY]" (dBm), or "INTERFACE fail" for
// an interface whose statistics request fails. Read at every request, so tests change it live.
struct HookAnswer {
    bool present = false; // the file names this interface
    bool statsFail = false;
    WirelessStats stats{};
};

HookAnswer hookAnswer(const char* interfaceName)
{
    HookAnswer answer;
    const char* path = std::getenv("GATEWAY_WIRELESS_FILE");
    if (path == nullptr || path[0] == '\0' || interfaceName == nullptr)
        return answer;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return answer;
    char name[IFNAMSIZ + 1] = {};
    char level[16] = {};
    int noise = 0, quality = 0;
    // The widths leave room for the terminators. "wlan0 -67 -95" gives 3 fields and "wlan0 fail"
    // gives 2; the optional quality stays 0 when absent.
    int fields = std::fscanf(file, "%16s %15s %d %d", name, level, &noise, &quality);
    std::fclose(file);
    if (fields < 2 || std::strcmp(name, interfaceName) != 0)
        return answer;
    answer.present = true;
    answer.statsFail = std::strcmp(level, "fail") == 0 || fields < 3;
    // The cast wraps a negative dBm value into the byte form a driver reports: -67 becomes 189.
    answer.stats.level = static_cast<uint8_t>(std::atoi(level));
    answer.stats.noise = static_cast<uint8_t>(noise);
    answer.stats.quality = static_cast<uint8_t>(quality);
    return answer;
}
#endif

void fillRequest(struct iwreq& request, const char* interfaceName)
{
    std::memset(&request, 0, sizeof request);
    // The block was zeroed and the last byte is not written, so a longer name is cut but still
    // terminated.
    std::strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
}

} // namespace

int wirelessNameRequest(int fd, const char* interfaceName)
{
    if (interfaceName == nullptr || interfaceName[0] == '\0')
        return -1;
#ifdef GATEWAY_TEST_HOOKS
    if (hookAnswer(interfaceName).present)
        return 0;
#endif
    struct iwreq request;
    fillRequest(request, interfaceName);
    return ioctl(fd, SIOCGIWNAME, &request) == 0 ? 0 : -1;
}

int wirelessStatsRequest(int fd, const char* interfaceName, WirelessStats& stats)
{
    // Cleared before anything can fail, so no values of an earlier request survive an error.
    stats = WirelessStats{};
#ifdef GATEWAY_TEST_HOOKS
    HookAnswer answer = hookAnswer(interfaceName);
    if (answer.present) {
        if (answer.statsFail) {
            // Set by hand so that callers which log errno see a failure like that of a real ioctl.
            errno = EOPNOTSUPP;
            return -1;
        }
        stats = answer.stats;
        return 0;
    }
#endif
    struct iw_statistics record {};
    static_assert(sizeof record == 32, "the statistics record is 32 bytes");
    struct iwreq request;
    fillRequest(request, interfaceName != nullptr ? interfaceName : "");
    // The kernel writes through this pointer, so the record must stay alive until the ioctl
    // returns.
    request.u.data.pointer = &record;
    request.u.data.length = sizeof record;
    request.u.data.flags = 1; // clear the "updated" marks
    if (ioctl(fd, SIOCGIWSTATS, &request) != 0)
        return -1;
    stats.quality = record.qual.qual;
    stats.level = record.qual.level;
    stats.noise = record.qual.noise;
    return 0;
}
