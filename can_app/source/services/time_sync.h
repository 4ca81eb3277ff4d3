// Time synchronisation: the clock is set by SNTP from public time servers, then written to the
// real-time clock, and the fryer is asked to take the date.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

// The time servers, tried in this order (a setting of the program).
inline constexpr std::array<const char*, 7> ntpServerList = {
    "pool.ntp.org",   "0.pool.ntp.org", "1.pool.ntp.org", "time.google.com",
    "time.cloudflare.com", "time.nist.gov", "time.windows.com",
};
inline constexpr uint16_t kNtpPort = 123;
// Seconds from 1900 (SNTP) to 1970 (the system clock).
inline constexpr uint32_t kNtpEpochOffset = 2208988800U;

bool isTimeSynced();
void setTimeSynced(int value);

// Up to 10 attempts to set the clock; on success the RTC is set and the date request queued.
void updateUtcDateAndTime();
// One pass over the servers: 0 with the seconds since 1970, 255 when none answered.
int getUtcTimefromNtpServer(uint32_t& seconds);
// One request and reply on a connected datagram socket: 0 with the seconds since 1970, or -1.
int sntpQuery(int fd, const struct sockaddr* address, socklen_t length, uint32_t& seconds);
// Sets the system clock to whole seconds: 0, or -1 ("clock_settime" and the error on stderr).
// A test build records the time in the file named by GATEWAY_CLOCK_RECORD instead, when set.
int setSystemClock(uint32_t seconds);

// What the synchronisation reaches outside; tests replace it. Every member must be set.
struct TimeSyncSeams {
    int (*fetch)(uint32_t& seconds);
    int (*setClock)(uint32_t seconds);
    void (*writeRtc)(); // "hwclock --systohc"
    void (*sleep)(std::chrono::milliseconds period);
};
void setTimeSyncSeams(const TimeSyncSeams* seams); // nullptr: the real ones
// Other servers and port for getUtcTimefromNtpServer (tests); an empty list: the real ones.
void setNtpServersForTests(const std::vector<std::string>& servers, uint16_t port);
