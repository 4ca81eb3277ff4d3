// The local frame queues and their receive thread, on queues with a name of the test's own.
#include "can_link/can_frame_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class FrameQueueTest : public ::testing::Test {
protected:
    const std::string prefix = "/cbtest_" + std::to_string(getpid()) + "_";

    void SetUp() override
    {
        // The host's limit on queue depth may be below the program's 100.
        long depth = 10;
        std::ifstream("/proc/sys/fs/mqueue/msg_max") >> depth;
        setFrameQueuesForTests(prefix.c_str(), std::min(depth, 100L));
    }
    void TearDown() override
    {
        closeFrameQueuesForTests();
        setFrameQueuesForTests(nullptr, 0);
    }

    // Runs deinitMqueueLocal on its own thread; false when it has not returned within 10 s.
    static bool closesInTime()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> returned = done->get_future();
        std::thread([done] {
            deinitMqueueLocal();
            done->set_value();
        }).detach();
        return returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
};

// The highest of the n lowest free descriptor numbers.
int nthFreeDescriptor(int n)
{
    std::vector<int> taken;
    for (int i = 0; i < n; ++i)
        taken.push_back(dup(STDIN_FILENO));
    int highest = taken.back();
    for (int fd : taken)
        close(fd);
    return highest;
}

TEST_F(FrameQueueTest, NoStopEventMeansNoThreadAndTheQueuesStillClose)
{
    testing::internal::CaptureStdout();
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for the three queues and not one descriptor more.
    struct rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(nthFreeDescriptor(3) + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int opened = initmqueue();
    startMqueueReceiveThread();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    const std::string log = testing::internal::GetCapturedStdout();

    ASSERT_EQ(opened, 1);
    EXPECT_NE(log.find("local queue receive thread not started"), std::string::npos) << log;
    EXPECT_TRUE(isLocalQueueOpen());
    ASSERT_TRUE(closesInTime()) << "the first bus frame would wait for a thread nobody can stop";
    EXPECT_FALSE(isLocalQueueOpen());
}

TEST_F(FrameQueueTest, ReceiveThreadStopsAtTheFirstBusFrame)
{
    ASSERT_EQ(initmqueue(), 1);
    startMqueueReceiveThread();
    EXPECT_TRUE(isLocalQueueOpen());
    ASSERT_TRUE(closesInTime());
    EXPECT_FALSE(isLocalQueueOpen());
}

} // namespace
