/*
 * Gets the time from the first server that answers an SNTP request and puts it into the system
 * clock. updateUtcDateAndTime drives this through a table of function pointers: fetch, set the
 * clock, write the RTC, then mark the time as synced and request the date. The fetch walks the
 * server list, and for each name resolves an address, connects a UDP socket and sends one query.
 * The server list and port sit behind a mutex, while the synced flag and the active table are
 * atomics.
 */
#include "services/time_sync.h"

#include "log.h"
#include "requests/can_requests.h"
#include "run_tool.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <thread>

#include "unique_fd.h"

using namespace std::chrono_literals;

namespace {

constexpr int attempts = 10;
constexpr size_t packetSize = 48;
constexpr uint8_t clientRequest = 0x23; // leap indicator 0, version 4, mode 3 (client)
// Limits the wait for a lost datagram. With seven silent servers one pass waits up to 140 seconds,
// and ten attempts repeat that, name lookups not counted.
constexpr time_t receiveTimeoutSeconds = 20;

// A single byte written by one run and read by the listener's trigger.
std::atomic<uint8_t> timeSynced{0};

std::mutex serverMutex;
std::vector<std::string> testServers;
uint16_t serverPort = kNtpPort;

struct AddrinfoDeleter {
    void operator()(struct addrinfo* list) const { freeaddrinfo(list); }
};

// Returns a copy and hands out the port under the same lock, so list and port belong together and
// no lock is held during the slow network calls.
std::vector<std::string> servers(uint16_t& port)
{
    std::lock_guard<std::mutex> lock(serverMutex);
    port = serverPort;
    if (!testServers.empty())
        return testServers;
    return std::vector<std::string>(ntpServerList.begin(), ntpServerList.end());
}

// The first IPv4 address of the name; false when it has none.
bool resolveIpv4(const std::string& name, struct in_addr& address)
{
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* raw = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr)
        return false;
    std::unique_ptr<struct addrinfo, AddrinfoDeleter> list(raw);
    char text[INET_ADDRSTRLEN] = {};
    if (list->ai_family != AF_INET || list->ai_addr == nullptr ||
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(list->ai_addr)->sin_addr, text,
                  sizeof text) == nullptr ||
        inet_pton(AF_INET, text, &address) != 1) {
        std::fprintf(stderr, "Error call inet_ntop \n");
        return false;
    }
    return true;
}

int askServer(const std::string& name, uint16_t port, uint32_t& seconds)
{
    struct sockaddr_in server {};
    if (!resolveIpv4(name, server.sin_addr))
        return -1;
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        std::fprintf(stderr, "Error in socket \n");
        return -1;
    }
    struct timeval timeout {};
    timeout.tv_sec = receiveTimeoutSeconds;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        logRaw("setsockopt fail");
        return -1;
    }
    const auto* address = reinterpret_cast<const struct sockaddr*>(&server);
    // On a datagram socket this sends nothing. It fixes the peer, so sntpQuery can use plain send
    // and recv, and the kernel drops datagrams from other addresses.
    if (connect(fd.get(), address, sizeof server) != 0) {
        std::fprintf(stderr, "Error in connect \n");
        return -1;
    }
    return sntpQuery(fd.get(), address, sizeof server, seconds);
}

void realWriteRtc()
{
    // Its result is not looked at: the system clock is set either way.
    runTool({"/bin/sh", "-c", "hwclock --systohc"});
}

void realSleep(std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(period);
}

const TimeSyncSeams realSeams = {getUtcTimefromNtpServer, setSystemClock, realWriteRtc, realSleep};
std::atomic<const TimeSyncSeams*> activeSeams{&realSeams};

} // namespace

bool isTimeSynced()
{
    return timeSynced.load() != 0;
}

void setTimeSynced(int value)
{
    timeSynced.store(value != 0 ? 1 : 0);
}

// A failed fetch and a failed clock setting each use up one attempt, and both lead to a new fetch,
// but the one-second pause follows a failed fetch only. When all ten fail, the synced flag keeps
// its earlier value.
void updateUtcDateAndTime()
{
    // Loaded once, so a run does not mix two tables.
    const TimeSyncSeams& seams = *activeSeams.load();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        uint32_t seconds = 0;
        if (seams.fetch(seconds) != 0) {
            LOG_ERROR("getUtcTimefromNtpServer failed");
            seams.sleep(1s);
            continue;
        }
        if (seams.setClock(seconds) != 0) {
            LOG_ERROR("clock_settime failed");
            continue;
        }
        LOG_INFO("System time updated");
        // Must follow setClock, because hwclock --systohc copies the system clock.
        seams.writeRtc();
        setTimeSynced(1);
        requestDate(1);
        return;
    }
}

int getUtcTimefromNtpServer(uint32_t& seconds)
{
    uint16_t port = kNtpPort;
    for (const std::string& name : servers(port)) {
        if (askServer(name, port, seconds) == 0) {
            logRaw(("NTP server: " + name).c_str());
            return 0;
        }
    }
    return 255;
}

int sntpQuery(int fd, const struct sockaddr*, socklen_t, uint32_t& seconds)
{
    uint8_t packet[packetSize] = {};
    packet[0] = clientRequest;
    if (send(fd, packet, sizeof packet, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof packet))
        return -1;
    std::memset(packet, 0, sizeof packet);
    ssize_t got = recv(fd, packet, sizeof packet, 0);
    // A longer reply passes, as recv cuts it to the 48 bytes of the buffer; a timeout gives -1 and
    // fails here.
    if (got < static_cast<ssize_t>(sizeof packet))
        return -1;
    // The seconds of the transmit timestamp, high byte first. Bytes E8 00 00 00 give 3892314112,
    // and less the 1900 to 1970 offset 1683325312.
    uint32_t transmit = static_cast<uint32_t>(packet[40]) << 24 | static_cast<uint32_t>(packet[41]) << 16 |
                        static_cast<uint32_t>(packet[42]) << 8 | static_cast<uint32_t>(packet[43]);
    // Zero means the server set no time; the subtraction would turn it into 2085978496, a date in
    // 2036.
    if (transmit == 0)
        return -1;
    seconds = transmit - kNtpEpochOffset; // unsigned: the NTP era wraps as the protocol does
    return 0;
}

int setSystemClock(uint32_t seconds)
{
#ifdef GATEWAY_TEST_HOOKS
    if (const char* record = std::getenv("GATEWAY_CLOCK_RECORD"); record != nullptr && record[0] != '\0') {
        FILE* file = std::fopen(record, "a");
        if (file == nullptr)
            return -1;
        std::fprintf(file, "%" PRIu32 "\n", seconds);
        // The write is buffered, so a full disk may show up only when the file is closed.
        return std::fclose(file) == 0 ? 0 : -1;
    }
#endif
    struct timespec now {};
    now.tv_sec = static_cast<time_t>(seconds);
    if (clock_settime(CLOCK_REALTIME, &now) != 0) {
        logSystemError("clock_settime");
        return -1;
    }
    return 0;
}

void setTimeSyncSeams(const TimeSyncSeams* seams)
{
    // Keeps the pointer, not a copy: the table must outlive its use.
    activeSeams.store(seams != nullptr ? seams : &realSeams);
}

void setNtpServersForTests(const std::vector<std::string>& list, uint16_t port)
{
    std::lock_guard<std::mutex> lock(serverMutex);
    testServers = list;
    // An empty list also brings back port 123, whatever port was passed.
    serverPort = list.empty() ? kNtpPort : port;
}
