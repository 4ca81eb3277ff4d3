// The CAN file transfer on the virtual bus, with the test as the hub: the boards answer from a
// thread of the test, the fryer's frames are written by the test itself.
#include "emulator.h"
#include "store_test_support.h"

#include "can_link/can_session.h"
#include "can_link/can_socket.h"
#include "can_link/can_threads.h"
#include "clock.h"
#include "config/crc16.h"
#include "dispatch/can_dispatch.h"
#include "events/event_sink.h"
#include "fryer_upload/can_file_transfer.h"
#include "fryer_upload/ft_protocol.h"
#include "fryer_upload/update_files.h"
#include "fryer_upload/update_notification.h"
#include "main/supervision.h"
#include "stores/upgrade_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Writes a frame as identifier, # and data in hex, for example 21F#32 for one byte 0x32. The
// longest result is 8 + 1 + 16 characters, which fits the buffer.
std::string text(const struct can_frame& frame)
{
    char out[40];
    int length = std::snprintf(out, sizeof out, "%03X#", frame.can_id);
    for (int i = 0; i < frame.can_dlc && i < 8; ++i)
        length += std::snprintf(out + length, sizeof out - length, "%02X", frame.data[i]);
    return out;
}

// At most eight bytes: the copy into data does not check the count.
struct can_frame makeFrame(canid_t id, std::vector<uint8_t> bytes)
{
    struct can_frame frame {};
    frame.can_id = id;
    frame.can_dlc = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data);
    return frame;
}

std::vector<std::string> stoppedProcesses;
// Takes the place of the real process stopper, so nothing on the machine is stopped and the tests
// can compare names and order.
void recordStop(const char* name)
{
    stoppedProcesses.emplace_back(name);
}

// The hub of a private virtual bus; the gateway under test is its one client.
class TransferTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;
    // TearDown runs even when SetUp skips or fails. Descriptors not opened by then are still -1,
    // and closing that does nothing but return an error.
    int listener = -1;
    int peer = -1;
    int gateway = -1;

    void SetUp() override
    {
        if (canKernelHasSocketCan())
            GTEST_SKIP() << "the kernel has SocketCAN: the virtual bus is not used";
        ASSERT_TRUE(directory.ready());
        canSetVirtualBusFolderForTests((directory.path() + "/").c_str());
        // SOCK_SEQPACKET keeps message borders, so one write is exactly one frame for the reader.
        // SOCK_NONBLOCK makes accept fail at once, instead of hanging, if the gateway did not
        // connect.
        listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (directory.path() + "/can0").c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        // The hub has to listen before this call, and the socket's file name must equal the
        // interface name, can0. The connection waits in the backlog, so a single thread can
        // connect here and accept next.
        gateway = can_init("can0");
        ASSERT_GE(gateway, 0);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // Set before any transfer runs, as a transfer may ask for processes to be stopped.
        setProcessStopperForTests(recordStop);
        stoppedProcesses.clear();
        setReceiveFolderForTests(directory.path().c_str());
        setCanAppFolderForTests(directory.path().c_str());
    }
    void TearDown() override
    {
        can_close();
        close(peer);
        close(listener);
        // The folder settings belong to the process and not to the fixture, so they are put back
        // for whatever runs next.
        canSetVirtualBusFolderForTests("/run/vcan/");
        setReceiveFolderForTests(nullptr);
        setCanAppFolderForTests(nullptr);
    }

    // A struct can_frame is 16 bytes: 4 for the identifier, 1 for the length, 3 of padding or
    // reserved bytes and 8 of data.
    void hubSends(const struct can_frame& frame) { ASSERT_EQ(write(peer, &frame, sizeof frame), 16); }

    // The next frame the gateway wrote, or "" after the time.
    std::string nextFrame(std::chrono::milliseconds wait = 5s)
    {
        // An empty string stands for silence, so tests compare with "" to show that nothing was
        // sent. Such a check costs its whole waiting time.
        struct pollfd readable = {peer, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0)
            return "";
        struct can_frame frame {};
        return read(peer, &frame, sizeof frame) == 16 ? text(frame) : "";
    }

    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = directory.path() + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// Boards that acknowledge every step; the frames they saw, in order.
class Boards {
public:
    Boards(int hub, int count) : hub_(hub), count_(count), thread_([this] { run(); }) {}
    ~Boards()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void run()
    {
        while (!stop_) {
            struct pollfd readable = {hub_, POLLIN, 0};
            // Waking every 50 ms lets the thread notice stop_, which keeps the join in the
            // destructor short.
            if (poll(&readable, 1, 50) <= 0)
                continue;
            struct can_frame frame {};
            if (read(hub_, &frame, sizeof frame) != 16)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A frame is stored before it is answered, so a sender that has its
                // acknowledgement can already find the frame in seen().
                seen_.push_back(text(frame));
            }
            // The first board's answer identifier for the step; board n answers with base + n.
            // With two boards a record end is acknowledged by 0x211 and 0x212. Frames of other
            // kinds, such as data and progress, keep base 0 and get no answer.
            canid_t base = frame.can_id == ft::start      ? 0x201
                           : frame.can_id == ft::fileSize  ? 0x208
                           : frame.can_id == ft::recordEnd ? 0x211
                           : frame.can_id == ft::fileCrc   ? 0x218
                                                           : 0;
            for (int board = 0; base != 0 && board < count_; ++board) {
                struct can_frame answer = makeFrame(base + static_cast<canid_t>(board), {ft::ack});
                if (write(hub_, &answer, sizeof answer) != 16)
                    return;
            }
        }
    }

    int hub_;
    int count_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    // Last member on purpose: the thread starts in the constructor and uses all the members above,
    // which must be initialised by then.
    std::thread thread_;
};

TEST_F(TransferTest, A256ByteFileGoesOutInTwoRecords)
{
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(255 - i);
    const std::string path = file("menu.cbr", bytes);
    std::vector<std::string> seen;
    {
        // While this object lives, its thread is the reader of peer; nextFrame() in the same block
        // would compete with it for frames.
        Boards boards(peer, 2);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ft_send(gateway, path.c_str(), 4), 0);
        testing::internal::GetCapturedStdout();
        seen = boards.seen();
    }
    std::vector<std::string> progress, records;
    for (const std::string& frame : seen) {
        if (frame.rfind("21F#", 0) == 0)
            progress.push_back(frame);
        if (frame.rfind("20E#", 0) == 0)
            records.push_back(frame);
    }
    // The progress bytes are hexadecimal percentages: 0x32 is 50 after the first of two records,
    // 0x64 is 100 after the second.
    EXPECT_EQ(progress, (std::vector<std::string>{"21F#01", "21F#32", "21F#64"}));
    // Each record start holds the record number with its low byte first, the length 0x80 = 128 and
    // the frame count 0x10 = 16, as 16 frames of 8 bytes make 128.
    EXPECT_EQ(records, (std::vector<std::string>{"20E#01008010", "20E#02008010"}));
    // The size frame holds 2 records as 02 00 and then 256 bytes as 00 01 00 00, both with the low
    // byte first.
    EXPECT_EQ(seen[2], "207#020000010000");
    const uint16_t crc = calcFileCrc(path.c_str());
    char expectedCrc[16];
    // The CRC also travels low byte first.
    std::snprintf(expectedCrc, sizeof expectedCrc, "217#%02X%02X", crc & 0xFF, crc >> 8);
    EXPECT_EQ(seen.back(), expectedCrc);
}

TEST_F(TransferTest, AFileOfMoreThan65535RecordsFailsBeforeTheStart)
{
    const std::string path = directory.path() + "/huge.bin";
    std::ofstream(path).close();
    // That is 8388481 bytes, which need 65536 records, one more than a 16-bit record number can
    // count. Resizing an empty file usually takes no disk space for it.
    fs::resize_file(path, 65535u * 128u + 1u);
    EXPECT_EQ(ft_send(gateway, path.c_str(), 0), -1);
    EXPECT_EQ(ft_send(gateway, (path + ".missing").c_str(), 0), -1);
    EXPECT_EQ(nextFrame(300ms), "");
}

TEST_F(TransferTest, AnswerRangesAreExactlySixIdentifiersAndOneBudgetPerWait)
{
    // 0x201 to 0x207 are seven identifiers and the next range runs backwards, so both are refused;
    // 0x211 to 0x216 are exactly six.
    EXPECT_EQ(setFtResponseFilter(gateway, 0x201, 0x207, 0x220), -1);
    EXPECT_EQ(setFtResponseFilter(gateway, 0x206, 0x201, 0x220), -1);
    ASSERT_EQ(setFtResponseFilter(gateway, 0x211, 0x216, 0x222), 0);
    hubSends(makeFrame(0x211, {ft::ack}));
    hubSends(makeFrame(0x217, {ft::ack})); // outside the range: dropped
    hubSends(makeFrame(0x222, {ft::ack}));
    // Three frames were sent but two are counted: 0x211 lies in the range, and 0x222 is the extra
    // identifier passed beside it.
    EXPECT_EQ(read_device_response({gateway, 0x211, 0x216, 0x222, 2, 1, 1}), 2);
    hubSends(makeFrame(0x213, {ft::ack}));
    hubSends(makeFrame(0x214, {ft::nack}));
    testing::internal::CaptureStdout();
    // One NACK makes the result 0 even though 0x213 acknowledged before it.
    EXPECT_EQ(read_device_response({gateway, 0x211, 0x216, 0x222, 6, 1, 1}), 0) << "a NACK";
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("CAN ID  = 0x214"), std::string::npos);
    hubSends(makeFrame(0x212, {ft::ack}));
    const auto started = std::chrono::steady_clock::now();
    // A single answer comes, so the call has to use up its time and then return the 1 it counted.
    // The limit of 950 ms leaves some room for timer inaccuracy around one second.
    EXPECT_EQ(read_device_response({gateway, 0x211, 0x216, 0x222, 0xFF, 0, 1}), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 950ms);
}

TEST_F(TransferTest, ReceiveRefusesBytesPastTheAnnouncedSizeAndStoresTheFileOnce)
{
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 3);
    const std::string target = directory.path() + "/tz7700.tar.gz";
    // A dangling link under the target's name: had the receiver written through it, a file named
    // elsewhere would appear, which is checked at the end.
    fs::create_symlink(directory.path() + "/elsewhere", target);
    // The receive blocks until the transfer ends, so it runs in its own thread while the test
    // plays the fryer.
    auto result = std::async(std::launch::async, [this] { return readDeviceFilesizeResponse(gateway, 8); });
    // Gives the other thread time to start listening before the size is announced.
    std::this_thread::sleep_for(100ms);
    // Announces 1 record and 100 bytes, low bytes first.
    hubSends(makeFrame(ft::fileSize, {1, 0, 100, 0, 0, 0}));
    EXPECT_EQ(nextFrame(), "401#F0");
    auto sendRecord = [&](uint8_t length) {
        // Rounds up: 128 bytes take 16 frames, and 100 bytes take (100 + 7) / 8 = 13, the last of
        // which carries 4.
        const uint8_t frames = static_cast<uint8_t>((length + 7) / 8);
        hubSends(makeFrame(ft::recordStart, {1, 0, length, frames}));
        for (uint8_t offset = 0; offset < length; offset = static_cast<uint8_t>(offset + 8)) {
            std::vector<uint8_t> piece;
            // Positions past the 100 real bytes are filled with 0xEE, so the oversized record has
            // data for all its frames.
            for (int i = offset; i < offset + 8 && i < length; ++i)
                piece.push_back(i < 100 ? bytes[static_cast<size_t>(i)] : 0xEE);
            hubSends(makeFrame(ft::recordData, piece));
        }
        hubSends(makeFrame(ft::recordEnd, {1, 0}));
    };
    // The record's 128 bytes exceed the 100 announced. The same record number is sent again below
    // with the right length and accepted, so a refusal must discard the bytes and keep the
    // transfer open.
    sendRecord(128);
    EXPECT_EQ(nextFrame(), "402#F1") << "a record past the announced size";
    hubSends(makeFrame(ft::complete, {1})); // before a good CRC: ignored
    sendRecord(100);
    EXPECT_EQ(nextFrame(), "402#F0");
    EXPECT_EQ(nextFrame(), "21F#64");
    const uint16_t crc = calcCrc16(0xFFFF, bytes.data(), bytes.size());
    // Flips one bit of the CRC's low byte. The refusal must leave the received data in place, as
    // the right CRC is accepted straight afterwards.
    hubSends(makeFrame(ft::fileCrc, {static_cast<uint8_t>(crc ^ 1), static_cast<uint8_t>(crc >> 8)}));
    EXPECT_EQ(nextFrame(), "403#F1");
    hubSends(makeFrame(ft::fileCrc, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
    EXPECT_EQ(nextFrame(), "403#F0");
    hubSends(makeFrame(ft::complete, {1}));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    ASSERT_FALSE(fs::is_symlink(target)) << "the link was replaced, not followed";
    std::ifstream stored(target, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(stored), {}), bytes);
    EXPECT_FALSE(fs::exists(directory.path() + "/elsewhere"));
    EXPECT_EQ(stoppedProcesses, (std::vector<std::string>{"monitor_aws_can_pms", "process_health", "cloudagent"}));
}

TEST_F(TransferTest, PushesStopTheTwoProcessesAndNeedTheirFiles)
{
    for (fs::path folder : {"fileUploadDownload"})
        fs::create_directory(directory.path() / folder);
    // Kind 5 is refused before any process is stopped. Kinds 3 and 4 stop both processes first and
    // then fail, because the folder holds no files, which is why the two names appear twice.
    EXPECT_EQ(SWUPGrade(5, gateway), -1);
    EXPECT_TRUE(stoppedProcesses.empty());
    EXPECT_EQ(SWUPGrade(3, gateway), -1);
    EXPECT_EQ(SWUPGrade(4, gateway), -1);
    EXPECT_EQ(stoppedProcesses, (std::vector<std::string>{"monitor_aws_can_pms", "process_health",
                                                           "monitor_aws_can_pms", "process_health"}));
    EXPECT_EQ(nextFrame(200ms), "");
}

TEST_F(TransferTest, RefusedTransfersAreCountedToFourThenTheFilesAreGivenUp)
{
    // Named semaphores are visible system-wide, so the process id keeps parallel runs apart.
    // Unlinking first removes one left by an ended run that had the same id.
    const std::string semName = "/upgradedbsem_ft_" + std::to_string(getpid());
    sem_unlink(semName.c_str());
    setUpgradeStoreForTests((directory.path() + "/upgradelog.db").c_str(), semName.c_str());
    testing::internal::CaptureStdout();
    upgradeSemaphoreAndDBInit();
    fs::create_directory(directory.path() + "/fileUploadDownload");
    std::ofstream(directory.path() + "/fileUploadDownload/MENU.cbr") << "menu";
    std::vector<std::string> events;
    setEventSinkForTests([&events](const std::string& text) { events.push_back(text); });
    std::vector<std::string> counts;
    // Calls one to four raise the stored count from 1 to 4. The fifth gives up: it deletes the
    // menu file, sends the event and sets the count back to 0.
    for (int i = 0; i < 5; ++i) {
        updateFTFailed(0);
        // Starts at 0xFF so that a read which stores nothing shows up as 255 and not as a
        // plausible count.
        uint8_t count = 0xFF;
        readFileFailedState(count, 0);
        counts.push_back(std::to_string(count));
    }
    // Index 1 uses this column. With 7, a value outside the count of 0 to 4, a failed transfer
    // must neither raise nor reset it.
    updateUpgradeColumn("file_sw_failed_state", "7");
    updateFTFailed(1);
    uint8_t other = 0;
    readFileFailedState(other, 1);
    testing::internal::GetCapturedStdout();
    // The sink refers to the local events vector, so it is removed before the test ends.
    setEventSinkForTests({});
    resetUpgradeStoreForTests();
    sem_unlink(semName.c_str());
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "0"}));
    EXPECT_EQ(events, std::vector<std::string>{R"({"event":"fileDownload","type":"menu","fileType":"MENU","status":1})"});
    EXPECT_FALSE(fs::exists(directory.path() + "/fileUploadDownload/MENU.cbr"));
    EXPECT_EQ(other, 7) << "other stored values change nothing";
}

// The receive thread stands still during a session: a frame of the full list sent meanwhile is
// not dispatched, the silence is not counted and the link not recovered; after the session the
// full list is back and the next such frame is dispatched. Run in a child process, since the
// receive thread never ends.
TEST_F(TransferTest, TheReceiveThreadIsIdleDuringASession)
{
    // "threadsafe" runs the test program again, which qemu-user cannot exec without binfmt_misc;
    // there the scenario runs in a plain fork.
    GTEST_FLAG_SET(death_test_style, emulator::active() ? "fast" : "threadsafe");
    auto scenario = [this] {
        // The scenario's process ends without the fixture's clean-up: it takes its folder along.
        auto finish = [this](int code) {
            std::error_code ignored;
            std::filesystem::remove_all(directory.path(), ignored);
            // Ends the process without destructors or exit handlers, since the detached receive
            // thread is still using the program's objects.
            std::_Exit(code);
        };
        // A failed GoogleTest assertion would not end the child, so a failure is reported through
        // stderr and exit code 1, which EXPECT_EXIT then sees.
        auto fail = [&finish](const char* why) {
            std::fprintf(stderr, "FAILED: %s\n", why);
            finish(1);
        };
        setEventSinkForTests([](const std::string&) {});
        gwclock::setDivisor(35); // 70 s of silence take 2 s
        currentCanSocket.store(gateway);
        // Static because the detached thread keeps the pointer after this lambda's locals could be
        // gone.
        static std::atomic<int> shared{-1};
        std::thread(thcanreceive, &shared).detach();
        const struct can_frame fibVersion = makeFrame(0x00E, {0, 0, 2, 0, 5, 0, 9, 0});
        auto dispatched = [](std::chrono::milliseconds within) {
            for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
                if (isFibVersionReceived())
                    return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        // Shows first that the thread does dispatch this frame; without that, its absence during
        // the session would prove nothing.
        hubSends(fibVersion);
        if (!dispatched(1500ms))
            fail("the receive thread does not dispatch");
        // Cleared so that a later true can only come from a newly dispatched frame.
        setFibVersionReceived(false);

        auto result = std::async(std::launch::async, [this] {
            return runCanFileTransfer(gateway, {FileTransferJob::ReceiveFromFryer, nullptr, 8});
        });
        // The next frame must not be sent before the session is held, or the receive thread could
        // still rightly dispatch it.
        for (auto end = std::chrono::steady_clock::now() + 1500ms; !canSessionHeld();) {
            if (std::chrono::steady_clock::now() > end)
                fail("no session");
            std::this_thread::sleep_for(5ms);
        }
        hubSends(fibVersion);
        std::this_thread::sleep_for(5s); // more than two silent periods of the receive thread
        // A size of zero is refused, which ends the session with result 0.
        hubSends(makeFrame(ft::fileSize, {0, 0, 0, 0, 0, 0}));
        if (result.wait_for(5s) != std::future_status::ready || result.get() != 0)
            fail("the session's receive did not refuse the empty file");
        // A recovered link would connect to the hub again and make the listener readable. The
        // timeout of 0 just looks whether that has happened.
        struct pollfd newConnection = {listener, POLLIN, 0};
        if (poll(&newConnection, 1, 0) != 0 || canResetCount.load() != 0)
            fail("the link was recovered during the session");
        if (isFibVersionReceived())
            fail("a frame was dispatched during the session");
        // The same frame as the one lost in the session, so the difference comes from the restored
        // list alone.
        hubSends(fibVersion);
        if (!dispatched(1500ms))
            fail("the full list was not back after the session");
        std::fprintf(stderr, "PASSED\n");
        finish(0);
    };
    // In the threadsafe style the child runs this test again from SetUp and so has a fixture of
    // its own. Both the exit code 0 and the word on stderr are required.
    EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "PASSED");
}

} // namespace
