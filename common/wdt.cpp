/*
 * Reports liveness by rewriting a small file with the uptime in whole seconds. WatchdogTask checks
 * FORCE_SW_RESET before each beat, so software_reset, called from another thread, silences it from
 * the next round on while the loop itself keeps running.
 */
#include "wdt.h"

#include "unique_fd.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<uint8_t> FORCE_SW_RESET{0};

namespace {

constexpr const char* heartbeatFolder = "/tmp/wdt";
constexpr unsigned beatMicroseconds = 5000000;

} // namespace

bool writeHeartbeat(const char* folder, const char* name, const char* uptimePath)
{
    char text[64] = {};
    {
        UniqueFd uptime(open(uptimePath, O_RDONLY | O_CLOEXEC));
        if (uptime.get() < 0)
            return false;
        // The byte left over keeps the zero-filled text terminated for strtol.
        ssize_t got = read(uptime.get(), text, sizeof text - 1);
        if (got <= 0)
            return false;
    }
    // Parsing stops at the decimal point: "12345.67 54321.00" gives 12345.
    long seconds = std::strtol(text, nullptr, 10);

    char path[128];
    // snprintf returns the length it needed, so 128 or more means the path was cut.
    if (std::snprintf(path, sizeof path, "%s/%s", folder, name) >= static_cast<int>(sizeof path))
        return false;
    UniqueFd file(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return false;
    char line[32];
    int length = std::snprintf(line, sizeof line, "%ld\n", seconds);
    bool written = write(file.get(), line, static_cast<size_t>(length)) == length;
    fsync(file.get());
    return written;
}

void write_wdt_timestamp(const char* name)
{
    writeHeartbeat(heartbeatFolder, name, "/proc/uptime");
}

void WatchdogTask(const char* name)
{
    struct stat info {};
    if (stat(heartbeatFolder, &info) != 0)
        mkdir(heartbeatFolder, 0777);
    for (;;) {
        if (FORCE_SW_RESET.load() == 0)
            write_wdt_timestamp(name);
        usleep(beatMicroseconds);
    }
}

void software_reset()
{
    FORCE_SW_RESET.store(1);
    // pause returns after a signal handler has run, hence the loop.
    for (;;)
        pause();
}
