// The gateway's software version from version.txt: the version frame and the shadow text.
#include "events/event_sink.h"
#include "requests/request_queue.h"
#include "services/gateway_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes a version file, asks for the software version to be sent, and checks the one CAN frame
// and the one shadow text that result. The fixture points the code at a temporary folder and
// redirects both outputs. Frames land in this file-level list because the queue sink is a free
// function without access to the fixture, which reaches them through its reference.
std::vector<CanQueueMessage> queued;

int captureFrame(const CanQueueMessage& message)
{
    queued.push_back(message);
    return 1;
}

class GatewayVersion : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/version_test_XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/version.txt";
        setVersionFilePathForTests(path.c_str());
        setEventSinkForTests([this](const std::string& text) { events.push_back(text); });
        setCanQueueSink(captureFrame);
    }
    void TearDown() override
    {
        // The event sink holds this fixture's address, so it has to go before the fixture is
        // destroyed.
        setEventSinkForTests(nullptr);
        setCanQueueSink(nullptr);
        unlink(path.c_str());
        // rmdir removes only an empty folder, so the file goes first.
        rmdir(folder.c_str());
        setVersionFilePathForTests("/opt/pellor/can_app/config/version.txt");
    }
    std::string folder, path;
    std::vector<std::string> events;
    std::vector<CanQueueMessage>& frames = queued;
};

TEST_F(GatewayVersion, FrameAndShadowFromVersionFile)
{
    struct Case {
        const char* file; // nullptr: no file
        std::vector<uint8_t> frame;
        const char* shadow;
    } cases[] = {
        {"SUI_SOFTWARE_VERSION=1.2.3\n", {0, 1, 2, 3, 0}, "1.2.3"},
        {nullptr, {0, 0, 0, 1, 0}, "v00.00.001"},
        {"OTHER=1\n", {0, 0, 0, 1, 0}, "v00.00.001"},
        {"SUI_SOFTWARE_VERSION=5.6\n", {0, 5, 6, 0, 0}, "5.6."},
        {"SUI_SOFTWARE_VERSION=1.1.1\nx SUI_SOFTWARE_VERSION=7.8.9\n", {0, 7, 8, 9, 0}, "7.8.9"},
        {"SUI_SOFTWARE_VERSION=1234567890123.2.300\n", {0, 0x15, 2, 0x2C, 0}, "123456789.2.300"},
        {"SUI_SOFTWARE_VERSION=2.0.4b\r\n", {0, 2, 0, 4, 0}, "2.0.4b\\u000d"},
    };
    // The frame keeps the low byte of each number: 300 is 0x12C and becomes 0x2C. The shadow text
    // keeps nine characters of the long part, and 123456789 ends in byte 0x15. The last matching
    // line wins, even when the key is not at its start.
    for (const auto& c : cases) {
        unlink(path.c_str());
        if (c.file)
            std::ofstream(path) << c.file;
        events.clear();
        frames.clear();
        sendSuiSoftwareVersion();
        ASSERT_EQ(frames.size(), 1u) << (c.file ? c.file : "no file");
        const struct can_frame& f = frames[0].frame;
        EXPECT_EQ(f.can_id, 0x175u);
        EXPECT_EQ(f.can_dlc, 5);
        EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + 5), c.frame) << (c.file ? c.file : "no file");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], std::string("{\"state\":{\"reported\":{\"softwareVersion\":{\"SUISWVersion\": \"") +
                                 c.shadow + "\"}}}}");
    }
}

} // namespace
