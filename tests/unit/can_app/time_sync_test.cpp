// SNTP: the request and reply on a socket, the pass over the servers and the ten attempts.
// No test here sets the clock or runs hwclock: both go through seams.
#include "request_test_support.h"
#include "services/time_sync.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Checks the time sync at three levels, from one exchange on a socket up to the retry loop. Single
// queries and the server pass are fed by reply(), which writes the transmit seconds big-endian
// into bytes 40 to 43 and leaves them out when the size is under 44. LocalServer hands such
// replies out from a thread on loopback. The retry loop runs on recordingSeams, which stand in for
// the network, the clock, the RTC and the sleep; they take their results from the global sync and
// log the calls there, so TimeSyncTest empties it before each of its tests.
std::vector<uint8_t> reply(uint32_t transmit, size_t size = 48)
{
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 0x24;
    if (size >= 44) {
        bytes[40] = static_cast<uint8_t>(transmit >> 24);
        bytes[41] = static_cast<uint8_t>(transmit >> 16);
        bytes[42] = static_cast<uint8_t>(transmit >> 8);
        bytes[43] = static_cast<uint8_t>(transmit);
    }
    return bytes;
}

TEST(SntpQuery, RequestAndReply)
{
    // NTP counts seconds from 1900, and 2208988800 of them lie before 1970, so 3913056000 becomes
    // 1704067200, the start of 2024 in UTC. The refused cases expect the 0 that seconds held
    // before the call. A transmit time of 1 is accepted and wraps to 2085978497.
    struct {
        const char* what;
        std::vector<uint8_t> answer;
        int result;
        uint32_t seconds;
    } cases[] = {
        {"good", reply(3913056000U), 0, 3913056000U - 2208988800U},
        {"longer reply, first 48 bytes", reply(2208988801U, 60), 0, 1},
        {"transmit 0 refused", reply(0), -1, 0},
        {"short reply", reply(3913056000U, 47), -1, 0},
        {"before 1970 wraps as u32", reply(1), 0, 1U - 2208988800U},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
        // The reply is queued before the query starts, so no second thread is needed: sntpQuery
        // sends its request and finds the answer waiting.
        ASSERT_EQ(send(pair[1], c.answer.data(), c.answer.size(), 0), static_cast<ssize_t>(c.answer.size()));
        uint32_t seconds = 0;
        EXPECT_EQ(sntpQuery(pair[0], nullptr, 0, seconds), c.result) << c.what;
        EXPECT_EQ(seconds, c.seconds) << c.what;
        uint8_t request[64] = {};
        ASSERT_EQ(recv(pair[1], request, sizeof request, 0), 48) << c.what;
        // The request is zeros but for its first byte, 0x23: NTP version 4, mode 3 (client). The
        // replies carry 0x24, mode 4 (server).
        std::vector<uint8_t> expected(48, 0);
        expected[0] = 0x23;
        EXPECT_EQ(std::vector<uint8_t>(request, request + 48), expected);
        close(pair[0]);
        close(pair[1]);
    }
}

// A time server on loopback that answers each datagram with the next reply of its list.
class LocalServer {
public:
    explicit LocalServer(std::vector<std::vector<uint8_t>> replies) : replies_(std::move(replies))
    {
        // Port 0 in bind lets the system pick a free port, which getsockname reads back. The
        // thread starts last, once the socket is bound.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (const auto& answer : replies_) {
                uint8_t request[64];
                struct sockaddr_in peer {};
                socklen_t peerLength = sizeof peer;
                if (recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<struct sockaddr*>(&peer),
                             &peerLength) <= 0)
                    return;
                // Counted before the answer leaves, so a client that holds its reply also sees the
                // count.
                ++requests;
                sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<struct sockaddr*>(&peer), peerLength);
            }
        });
    }
    ~LocalServer()
    {
        // The thread may still wait in recvfrom when fewer queries than replies came; shutdown
        // wakes it, or join would block. The descriptor is closed after the join because the
        // thread uses it until then.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    std::atomic<int> requests{0};

private:
    std::vector<std::vector<uint8_t>> replies_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SntpServers, BadRepliesPassToTheNextServer)
{
    // One server plays all three list entries. The first query gets a transmit time of 0, the
    // second 20 bytes, the third a good reply, hence three requests.
    LocalServer server({reply(0), reply(3913056000U, 20), reply(3913056000U)});
    setNtpServersForTests({"localhost", "127.0.0.1", "localhost"}, server.port());
    uint32_t seconds = 0;
    EXPECT_EQ(getUtcTimefromNtpServer(seconds), 0);
    EXPECT_EQ(seconds, 3913056000U - 2208988800U);
    EXPECT_EQ(server.requests.load(), 3);
    setNtpServersForTests({}, 0);
}

TEST(SntpServers, RefusedEverywhere)
{
    // A port that was free a moment ago: every query is refused at once.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    close(fd);
    setNtpServersForTests({"127.0.0.1", "localhost"}, ntohs(address.sin_port));
    uint32_t seconds = 0;
    EXPECT_EQ(getUtcTimefromNtpServer(seconds), 255);
    setNtpServersForTests({}, 0);
}

struct SyncRecord {
    std::vector<int> fetchResults; // one per attempt, the last repeated
    int fetches = 0;
    // Read like fetchResults, one entry per setting of the clock; an empty list means success.
    std::vector<int> clockResults;
    std::vector<uint32_t> clockSet;
    int rtcWrites = 0;
} sync;

// An index past the end gives the last entry: {255, 255, 0} at index 3 gives 0. Empty is handled
// first because size() - 1 would wrap.
int pick(const std::vector<int>& results, size_t index)
{
    return results.empty() ? 0 : results[std::min(index, results.size() - 1)];
}

// The entries must follow the field order of TimeSyncSeams. The fetch writes its seconds even when
// it reports failure, so an empty clockSet shows that the result was heeded.
const TimeSyncSeams recordingSeams = {
    [](uint32_t& seconds) {
        seconds = 1700000000U;
        return pick(sync.fetchResults, static_cast<size_t>(sync.fetches++));
    },
    [](uint32_t seconds) {
        sync.clockSet.push_back(seconds);
        return pick(sync.clockResults, sync.clockSet.size() - 1);
    },
    [] { ++sync.rtcWrites; },
    reqtest::captureSleep,
};

class TimeSyncTest : public reqtest::RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        sync = SyncRecord{};
        setTimeSynced(0);
        setTimeSyncSeams(&recordingSeams);
    }
    void TearDown() override
    {
        setTimeSyncSeams(nullptr);
        setTimeSynced(0);
        RequestTest::TearDown();
    }
};

TEST_F(TimeSyncTest, SuccessSetsTheClockTheRtcAndAsksForTheDate)
{
    // Fetches one and two fail and are followed by a sleep each. The third succeeds but the clock
    // refuses, the fourth repeats the last 0 and the clock accepts.
    sync.fetchResults = {255, 255, 0};
    sync.clockResults = {-1, 0};
    updateUtcDateAndTime();
    EXPECT_EQ(sync.fetches, 4); // two failures, one refused clock, one success
    EXPECT_EQ(sync.clockSet, (std::vector<uint32_t>{1700000000U, 1700000000U}));
    EXPECT_EQ(reqtest::sleeps(), (std::vector<std::chrono::milliseconds>{1s, 1s})); // none after the clock
    EXPECT_EQ(sync.rtcWrites, 1);
    EXPECT_TRUE(isTimeSynced());
    EXPECT_EQ(reqtest::frames(), std::vector<reqtest::Frame>{reqtest::frame(0x039, 1, {1})});
}

TEST_F(TimeSyncTest, TenFailedAttemptsChangeNothing)
{
    sync.fetchResults = {255};
    updateUtcDateAndTime();
    EXPECT_EQ(sync.fetches, 10);
    // The tenth failure is followed by a sleep as well.
    EXPECT_EQ(reqtest::sleeps().size(), 10u);
    EXPECT_TRUE(sync.clockSet.empty());
    EXPECT_FALSE(isTimeSynced());
    EXPECT_TRUE(reqtest::frames().empty());

    // With fetchResults empty each fetch succeeds, so now the refused clock alone uses up the ten
    // attempts.
    sync = SyncRecord{};
    sync.clockResults = {-1};
    updateUtcDateAndTime();
    EXPECT_EQ(sync.clockSet.size(), 10u);
    EXPECT_EQ(sync.rtcWrites, 0);
    EXPECT_FALSE(isTimeSynced());
    EXPECT_TRUE(reqtest::frames().empty());
}

#ifdef GATEWAY_TEST_HOOKS
TEST(SetSystemClock, TestBuildRecordsTheTimeWhenAskedTo)
{
    // A writable array, because mkstemp replaces the X characters in place.
    char pattern[] = "/tmp/clock_record_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("GATEWAY_CLOCK_RECORD", pattern, 1);
    EXPECT_EQ(setSystemClock(1704067200U), 0);
    // The value is above 2147483647, so it would turn negative in a signed 32-bit time. Its line
    // follows the first one, so records are appended.
    EXPECT_EQ(setSystemClock(4000000000U), 0);
    unsetenv("GATEWAY_CLOCK_RECORD");
    std::ifstream in(pattern);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1704067200\n4000000000\n");
    unlink(pattern);
}
#endif

} // namespace
