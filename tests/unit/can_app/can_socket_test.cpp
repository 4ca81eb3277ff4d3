// The CAN layer on the virtual bus: joining it, the kernel's filter rule, the two ways of waiting,
// recovery on the same descriptor number and the 16-byte frame on the wire.
#include "can_link/can_filter.h"
#include "can_link/can_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A hub with one listening socket; accepts one client at a time.
class VirtualBus : public testing::Test {
protected:
    // Builds a private hub in a fresh folder, so that can_init("can0") finds a socket of that name
    // there. The folder has to be set before a test joins the bus.
    void SetUp() override
    {
        // The skip returns from here at once, yet TearDown still runs; listener and peer start at
        // -1 so that it closes nothing that was not opened.
        if (canKernelHasSocketCan())
            GTEST_SKIP() << "the kernel has SocketCAN: the virtual bus is not used";
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vcan_test_XXXXXX";
        folder = mkdtemp(pattern);
        folder += "/";
        canSetVirtualBusFolderForTests(folder.c_str());
        // SOCK_SEQPACKET keeps packet borders: one write by the hub is one read on the other side,
        // which is what lets a test send a packet of only 5 bytes.
        listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string path = folder + "can0";
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The backlog lets a connect complete before accept is called. joinBus depends on it, as
        // it does both on one thread.
        ASSERT_EQ(listen(listener, 4), 0);
    }
    void TearDown() override
    {
        // can_init hands back a socket that is still open, so without this close the next test
        // would get the connection to this test's hub.
        can_close();
        if (peer >= 0)
            close(peer);
        if (listener >= 0)
            close(listener);
        // rmdir removes only an empty folder, so the socket file has to go first.
        unlink((folder + "can0").c_str());
        rmdir(folder.c_str());
        canSetVirtualBusFolderForTests("/run/vcan/");
    }
    // Connects first and then accepts the waiting connection. The CAN socket must be closed
    // beforehand: otherwise can_init returns the open one, no new connection arrives and accept
    // blocks. That is why tests that loop over the wait modes call can_close in each pass.
    int joinBus()
    {
        int fd = can_init("can0");
        if (peer >= 0)
            close(peer);
        peer = accept(listener, nullptr, nullptr);
        return fd;
    }
    // Length and bytes are independent: bytes not given stay zero, and length goes into the frame
    // as it is. At most 8 bytes fit into data.
    void hubSends(canid_t id, uint8_t length, std::initializer_list<uint8_t> bytes)
    {
        struct can_frame frame {};
        frame.can_id = id;
        frame.can_dlc = length;
        std::copy(bytes.begin(), bytes.end(), frame.data);
        ASSERT_EQ(write(peer, &frame, sizeof frame), 16);
    }

    std::string folder;
    int listener = -1;
    int peer = -1;
};

TEST_F(VirtualBus, JoinsOnlyWhenTheHubListensAndReceivesNothingBeforeFilters)
{
    // With no hub socket in the folder the join fails. The working folder is restored right after,
    // before joinBus needs it.
    canSetVirtualBusFolderForTests("/nonexistent/");
    EXPECT_EQ(can_init("can0"), -1);
    canSetVirtualBusFolderForTests(folder.c_str());

    int fd = joinBus();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(canIsVirtualBus());
    EXPECT_EQ(can_init("can0"), fd) << "a second init hands back the open socket";

    hubSends(0x00E, 8, {0, 0, 2, 0, 5, 0, 9, 1});
    struct can_frame frame {};
    long got = 0;
    EXPECT_EQ(canWaitFrame(fd, 200ms, frame, got), CanWaitResult::Timeout) << "empty filter receives nothing";
}

TEST_F(VirtualBus, FilterDropsWithoutEndingTheWait)
{
    int fd = joinBus();
    const canid_t ids[] = {0x00E, 0x128};
    ASSERT_TRUE(canSetFilters(ids, 2));
    // The unwanted frame is sent first, so the wait meets it before the good one and has to carry
    // on past it.
    hubSends(0x530, 1, {7});
    hubSends(0x00E, 8, {0, 0, 2, 0, 5, 0, 9, 1});
    struct can_frame frame {};
    long got = 0;
    ASSERT_EQ(canWaitFrame(fd, 1s, frame, got), CanWaitResult::Frame);
    EXPECT_EQ(got, 16);
    EXPECT_EQ(frame.can_id, 0x00Eu);
    EXPECT_EQ(frame.data[6], 9);

    // Only a frame that does not pass: the wait runs to its end.
    hubSends(0x530, 1, {7});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(canWaitFrame(fd, 300ms, frame, got), CanWaitResult::Timeout);
    // The bound is 10 ms below the timeout to allow for timer rounding; a wait ended by the
    // dropped frame would return almost at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
}

// Both ways of waiting: reading without a wait and poll() (any thread), and waiting in the read
// itself, woken by a signal (a thread that asked for it, like the receive thread).
struct WaitMode {
    const char* name;
    bool inRead;
};
const WaitMode waitModes[] = {{"poll", false}, {"in the read", true}};

// Runs `body` on a thread of its own with the mode and a wake descriptor (closed afterwards).
template <typename Body>
void onWaitThread(const WaitMode& mode, Body body)
{
    // Non-blocking, so a test that reads a wake which is not there gets an error instead of
    // hanging.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    // The way of waiting is chosen per thread, so a fresh thread keeps it away from the test's own
    // thread and from the next mode. Joining at once lets body use the test's locals by reference
    // and makes it correct to close wake afterwards.
    std::thread([&] {
        if (mode.inRead)
            canWaitInReadOnThisThread();
        body(wake);
    }).join();
    close(wake);
}

TEST_F(VirtualBus, QueuedFramesComeInOrderAndDroppedOnesKeepTheDeadline)
{
    for (const WaitMode& mode : waitModes) {
        SCOPED_TRACE(mode.name);
        int fd = joinBus();
        const canid_t ids[] = {0x00E, 0x128};
        ASSERT_TRUE(canSetFilters(ids, 2));
        // More frames than one read takes, a dropped one between every two, and a short packet.
        for (uint8_t n = 0; n < 50; ++n) {
            // The even and odd identifiers both pass the filter, and the data byte carries the
            // running number, so the reader can prove order and completeness across 50 wanted
            // frames mixed with 50 dropped ones.
            hubSends(n % 2 == 0 ? 0x00E : 0x128, 1, {n});
            hubSends(0x530, 1, {n});
        }
        // Four identifier bytes, lowest first, then length 1 and no data at all. The frame claims
        // a byte that was never sent.
        const unsigned char shortPacket[5] = {0x0E, 0, 0, 0, 1};
        ASSERT_EQ(write(peer, shortPacket, sizeof shortPacket), 5);
        onWaitThread(mode, [&](int wake) {
            struct can_frame frame {};
            long got = 0;
            for (uint8_t n = 0; n < 50; ++n) {
                ASSERT_EQ(canWaitFrame(fd, 1s, frame, got, wake), CanWaitResult::Frame) << int(n);
                EXPECT_EQ(got, 16);
                EXPECT_EQ(frame.can_id, n % 2 == 0 ? 0x00Eu : 0x128u);
                EXPECT_EQ(frame.data[0], n);
            }
            ASSERT_EQ(canWaitFrame(fd, 1s, frame, got, wake), CanWaitResult::Frame);
            EXPECT_EQ(got, 5);
            EXPECT_EQ(frame.can_id, 0x00Eu);
            EXPECT_EQ(frame.can_dlc, 1);
            EXPECT_EQ(frame.data[0], 0) << "bytes past a short packet are zero";
            // The short packet was the last one queued, so nothing read ahead may be left over for
            // a later wait.
            EXPECT_FALSE(canWaitHoldsFrames());

            // Dropped frames keep coming: the wait still ends at its deadline.
            std::thread chatter([&] {
                // 30 frames 20 ms apart last about 600 ms, twice the timeout, so dropped frames
                // arrive during the whole wait.
                for (int i = 0; i < 30; ++i) {
                    hubSends(0x530, 1, {1});
                    std::this_thread::sleep_for(20ms);
                }
            });
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(canWaitFrame(fd, 300ms, frame, got, wake), CanWaitResult::Timeout);
            const auto took = std::chrono::steady_clock::now() - start;
            // The time is taken before this join, so the rest of the chatter does not count. The
            // join itself is required, since destroying a running std::thread ends the program.
            chatter.join();
            EXPECT_GE(took, 280ms);
            // If each dropped frame restarted the 300 ms, the wait would end only about 300 ms
            // after the last one, near 880 ms, well above this bound.
            EXPECT_LT(took, 600ms);
        });
        can_close();
    }
}

TEST_F(VirtualBus, AWaitIsWokenAndEndsAtItsTimeOut)
{
    for (const WaitMode& mode : waitModes) {
        SCOPED_TRACE(mode.name);
        int fd = joinBus();
        const canid_t ids[] = {0x00E};
        ASSERT_TRUE(canSetFilters(ids, 1));
        onWaitThread(mode, [&](int wake) {
            struct can_frame frame {};
            long got = 0;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(canWaitFrame(fd, 300ms, frame, got, wake), CanWaitResult::Timeout);
            EXPECT_GE(std::chrono::steady_clock::now() - start, 280ms);

            // The wake: the descriptor, and for a wait in the read the signal as well, sent
            // again until the wait has ended.
            std::atomic<bool> ended{false};
            // Taken on the waiting thread before the waker starts; inside the waker pthread_self
            // would name the waker itself.
            const pthread_t waiter = pthread_self();
            std::thread waker([&] {
                uint64_t one = 1;
                ASSERT_EQ(write(wake, &one, sizeof one), 8);
                while (!ended.load()) {
                    // A signal that lands before the thread has blocked in the read interrupts
                    // nothing there, so one alone could be lost. The poll mode needs none, because
                    // the descriptor stays readable until someone reads it.
                    if (mode.inRead)
                        pthread_kill(waiter, kCanWakeSignal);
                    std::this_thread::sleep_for(20ms);
                }
            });
            const auto woken = std::chrono::steady_clock::now();
            EXPECT_EQ(canWaitFrame(fd, 30s, frame, got, wake), CanWaitResult::Woken);
            ended.store(true);
            waker.join();
            // Far below the 30 s timeout, yet generous enough for a slow machine: it separates a
            // wake from a timeout without measuring speed.
            EXPECT_LT(std::chrono::steady_clock::now() - woken, 10s);
            uint64_t count = 0;
            // An eventfd read returns 8 bytes only while its count is above zero, so success shows
            // that the wait did not consume the wake. It also resets the count, so the wait after
            // the close is not answered by this old wake.
            ASSERT_EQ(read(wake, &count, sizeof count), 8) << "the wake is left for its owner";

            // After the stop's close the number holds /dev/null: the wait ends at once.
            ASSERT_EQ(can_close(), 0);
            const auto closed = std::chrono::steady_clock::now();
            EXPECT_EQ(canWaitFrame(fd, 30s, frame, got, wake), CanWaitResult::Error);
            EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s);
        });
    }
}

TEST_F(VirtualBus, RecoveryKeepsTheDescriptorNumberAndEmptiesTheFilter)
{
    int fd = joinBus();
    const canid_t ids[] = {0x00E};
    ASSERT_TRUE(canSetFilters(ids, 1));
    // The old hub end is kept aside and stays open until the new connection is accepted, so the
    // reopen happens on a healthy link. joinBus would not work here: can_init would return the
    // open socket and accept would block.
    int oldPeer = peer;
    peer = -1;
    int reopened = can_reopen("can0");
    peer = accept(listener, nullptr, nullptr);
    close(oldPeer);
    EXPECT_EQ(reopened, fd);

    hubSends(0x00E, 1, {1});
    struct can_frame frame {};
    long got = 0;
    EXPECT_EQ(canWaitFrame(fd, 200ms, frame, got), CanWaitResult::Timeout) << "new socket starts with no filter";
    ASSERT_TRUE(canSetFilters(ids, 1));
    // The different data byte tells the two frames apart: reading 2 shows that the frame sent
    // before the filter was set was dropped and not kept for later.
    hubSends(0x00E, 1, {2});
    ASSERT_EQ(canWaitFrame(fd, 1s, frame, got), CanWaitResult::Frame);
    EXPECT_EQ(frame.data[0], 2);
}

TEST_F(VirtualBus, WritesSixteenBytesWithZeroPastTheLength)
{
    int fd = joinBus();
    struct can_frame frame {};
    frame.can_id = 0x042;
    frame.can_dlc = 1;
    // All eight bytes are filled with 0xAA and only the first is then set, so the seven past
    // length 1 hold data that must not reach the bus.
    std::memset(frame.data, 0xAA, sizeof frame.data);
    frame.data[0] = 0x3F;
    ASSERT_TRUE(canWriteFrame(fd, frame));
    // Larger than a frame on purpose: a longer packet would show up as a result above 16 instead
    // of being cut to fit.
    unsigned char wire[64];
    ASSERT_EQ(read(peer, wire, sizeof wire), 16);
    // The identifier 0x042 takes bytes 0 to 3, lowest first, the length is byte 4, and data starts
    // at byte 8 after three zero bytes.
    const unsigned char expected[16] = {0x42, 0, 0, 0, 1, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(wire, expected, 16), 0);
}

TEST_F(VirtualBus, HubGoneIsAFailedWait)
{
    int fd = joinBus();
    close(peer);
    // Marks the hub end as closed, so TearDown does not close the same number again after it may
    // have been given to something else.
    peer = -1;
    struct can_frame frame {};
    long got = 0;
    // The closed connection has to be reported as an error and not as a timeout, so a caller can
    // tell a lost bus from a quiet one.
    EXPECT_EQ(canWaitFrame(fd, 1s, frame, got), CanWaitResult::Error);
}

TEST_F(VirtualBus, CloseForTheStopKeepsTheDescriptorNumber)
{
    int fd = joinBus();
    ASSERT_EQ(can_close(), 0);
    char byte = 0;
    // Reading 0 bytes is the end of the connection as the hub sees it, although the number on the
    // client side stays in use.
    EXPECT_EQ(read(peer, &byte, 1), 0) << "the socket itself is closed";
    // Threads that still hold the number write into /dev/null, never into a file that reused it.
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0) << "the number is still taken";
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    // open takes the lowest free number, so a released fd could be handed out again here; a
    // different number shows that it is still occupied.
    int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_NE(other, fd);
    close(other);
    struct can_frame frame {};
    frame.can_id = 0x042;
    // /dev/null accepts the 16 bytes, so a late writer sees success even though nothing reaches
    // the bus.
    EXPECT_TRUE(canWriteFrame(fd, frame));
    EXPECT_TRUE(canIsClosed());
    EXPECT_EQ(can_close(), 0) << "a second close does nothing";
}

TEST(CanFilter, KernelRule)
{
    // A filter matches when identifier and filter agree in the bits of the mask; CAN_INV_FILTER
    // turns the result round. 0x00F differs from 0x00E in the lowest bit and fails. CAN_ERR_FLAG
    // lies outside 0xFFFF, so that row would match by mask alone and shows that error frames are
    // refused separately. With count 0 nothing passes.
    struct can_filter exact[] = {{0x00E, 0xFFFF}};
    struct can_filter inverted[] = {{0x00E | CAN_INV_FILTER, 0xFFFF}};
    struct Case {
        const struct can_filter* filters;
        size_t count;
        canid_t id;
        bool passes;
    } cases[] = {
        {exact, 1, 0x00E, true},
        {exact, 1, 0x00F, false},
        {exact, 0, 0x00E, false},
        {exact, 1, 0x00E | CAN_ERR_FLAG, false},
        {inverted, 1, 0x00E, false},
        {inverted, 1, 0x530, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canFilterPasses(c.filters, c.count, c.id), c.passes) << std::hex << c.id;
}

TEST(CanFilter, ListsHoldTheirIdentifiers)
{
    // Fixed lengths make an added or removed identifier a deliberate change here, and as ASSERTs
    // they stop the test before the index arithmetic below relies on them.
    ASSERT_EQ(fullFilterListLength, 94u);
    ASSERT_EQ(reducedFilterListLength, 15u);
    auto inFull = [](canid_t id) {
        for (size_t i = 0; i < fullFilterListLength; ++i)
            if (fullFilterList[i] == id)
                return true;
        return false;
    };
    for (canid_t id : {0x00Eu, 0x10Du, 0x112u, 0x180u, 0x17Du, 0x01Bu, 0x020u, 0x24Du, 0x252u, 0x1A3u, 0x1D0u})
        EXPECT_TRUE(inFull(id)) << std::hex << id;
    EXPECT_FALSE(inFull(0x530)) << "0x530 comes only from the local queue";
    // The reduced list must be the tail of the full one, in the same order: 94 - 15 = 79, so its
    // entry 0 is compared with entry 79 and its entry 14 with entry 93.
    for (size_t i = 0; i < reducedFilterListLength; ++i)
        EXPECT_EQ(fullFilterList[fullFilterListLength - reducedFilterListLength + i], reducedFilterList[i]);
}

} // namespace
