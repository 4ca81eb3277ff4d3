// The Wi-Fi thread's turns and the signal frame measured through the wireless test hook.
#include "request_test_support.h"
#include "services/wifi.h"
#include "services/wireless_requests.h"
#include "clock.h"
#include "log.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Kept at namespace scope because the seams below are lambdas without captures and have no other
// place to write to. onSleep lets a test change the state in the middle of a wait.
struct ThreadRecord {
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> scripts;
    int scriptResult = 0;
    void (*onSleep)() = nullptr;
} thread;

const WifiThreadSeams recordingSeams = {
    [](std::chrono::milliseconds period) {
        thread.sleeps.push_back(period);
        if (thread.onSleep != nullptr)
            thread.onSleep();
    },
    [](const char* path) {
        thread.scripts.push_back(path);
        return thread.scriptResult;
    },
};

class WifiThreadTest : public reqtest::RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        thread = ThreadRecord{};
        setWifiThreadSeams(&recordingSeams);
        setWifiReconnectFlag(0);
    }
    void TearDown() override
    {
        // Seams, reconnect flag and clock divisor outlive a test, so each is put back before the
        // next one.
        setWifiThreadSeams(nullptr);
        setWifiReconnectFlag(0);
        gwclock::setDivisor(1);
        RequestTest::TearDown();
    }
    static constexpr const char* request = "{\"event\":\"networkstatusRequest\"}";
};

TEST_F(WifiThreadTest, ScriptRunsAtOnceThenTheThreadWaitsAMinuteAtATime)
{
    // A fresh state wants a connection, so the first step runs the script and sends the request
    // without sleeping. With no reconnect asked for, each later step is one sleep of 60 s: three
    // steps give one script and two sleeps.
    WifiThreadState state;
    wifiConnectionStep(state);
    EXPECT_EQ(thread.scripts, std::vector<std::string>{kWifiSetupScript});
    EXPECT_TRUE(thread.sleeps.empty());
    EXPECT_EQ(reqtest::events(), std::vector<std::string>{request});
    wifiConnectionStep(state);
    wifiConnectionStep(state);
    EXPECT_EQ(thread.scripts.size(), 1u);
    EXPECT_EQ(thread.sleeps, (std::vector<std::chrono::milliseconds>{60s, 60s}));
}

TEST_F(WifiThreadTest, ReconnectRunsFiveMinutesLaterOnlyWhileTheNetworkIsGone)
{
    // With a divisor of 10 the five minutes become 300 s / 10 = 30 s. Status "2" lets the script
    // run after the wait and "3" does not; the flag is cleared either way.
    gwclock::setDivisor(10);
    WifiThreadState state{false, false};
    for (const char* status : {"2", "3"}) {
        thread = ThreadRecord{};
        setIotConnectionStatus(status);
        setWifiReconnectFlag(1);
        wifiConnectionStep(state);
        EXPECT_EQ(thread.sleeps, std::vector<std::chrono::milliseconds>{30s}) << status; // through the clock seam
        EXPECT_EQ(getWifiReconnectFlag(), 0);
        EXPECT_FALSE(state.connectNeeded);
        EXPECT_EQ(thread.scripts.size(), status[0] == '2' ? 1u : 0u) << status;
    }
    // The event list is not emptied between the two passes, so one request in all means that "3"
    // sent none.
    EXPECT_EQ(reqtest::events(), std::vector<std::string>{request});
}

TEST_F(WifiThreadTest, StatusReadAfterTheWaitAndLaterRequestsClearedWithIt)
{
    setIotConnectionStatus("2");
    setWifiReconnectFlag(1);
    // During the wait the agent reports "3" again, and a second request comes in.
    thread.onSleep = [] {
        setIotConnectionStatus("3");
        setWifiReconnectFlag(1);
    };
    WifiThreadState state{false, false};
    // A step that read the status before sleeping would still see "2" and run the script, and one
    // that cleared the flag only before sleeping would leave the second request standing.
    wifiConnectionStep(state);
    EXPECT_TRUE(thread.scripts.empty());
    EXPECT_EQ(getWifiReconnectFlag(), 0);
    EXPECT_TRUE(reqtest::events().empty());
}

TEST_F(WifiThreadTest, NoShellIsTriedAgainAfterAMinute)
{
    // With toolNotStarted the need to connect stays set, no request is sent and the step sleeps 60
    // s. A script that ran and returned 1 ends the need and sends the request.
    thread.scriptResult = toolNotStarted;
    WifiThreadState state;
    wifiConnectionStep(state);
    EXPECT_EQ(thread.sleeps, std::vector<std::chrono::milliseconds>{60s});
    EXPECT_TRUE(state.connectNeeded);
    thread.scriptResult = 1; // the script's own status does not matter
    wifiConnectionStep(state);
    EXPECT_EQ(thread.scripts.size(), 2u);
    EXPECT_FALSE(state.connectNeeded);
    EXPECT_EQ(reqtest::events(), std::vector<std::string>{request});
}

#ifdef GATEWAY_TEST_HOOKS
class WifiSignalTest : public reqtest::RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        // mkstemp writes the chosen name into this array, so it cannot be a string literal. The
        // descriptor is closed at once because answer() opens the file by name.
        char pattern[] = "/tmp/wireless_hook_XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        hookFile = pattern;
        setenv("GATEWAY_WIRELESS_FILE", hookFile.c_str(), 1);
        resetWifiSignalForTests();
    }
    void TearDown() override
    {
        unsetenv("GATEWAY_WIRELESS_FILE");
        unlink(hookFile.c_str());
        resetWifiSignalForTests();
        RequestTest::TearDown();
    }
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // next read finds one full line.
    void answer(const std::string& line) { std::ofstream(hookFile) << line << "\n"; }
    std::string hookFile;
};

// lo stands in for the wireless interface: the hook answers for the interface it names.
TEST_F(WifiSignalTest, FrameCarriesBarsLevelAndNoise)
{
    // Byte 1 of the frame is the bars, and bytes 2 and 3 are level and noise as signed bytes: -73
    // is 256 - 73 = 183 = 0xB7. The row order matters: the last two rows send 0 bars but expect
    // getWifiSignalBars to keep the 2 of the row before them.
    struct {
        const char* line;
        std::vector<uint8_t> frame;
        uint8_t bars;
    } cases[] = {
        {"lo -73 -95", {2, 5, 0xB7, 0xA1, 0}, 5},
        {"lo -74 -95", {2, 4, 0xB6, 0xA1, 0}, 4},
        {"lo -84 -90", {2, 3, 0xAC, 0xA6, 0}, 3},
        {"lo -95 -100", {2, 2, 0xA1, 0x9C, 0}, 2},
        {"lo fail", {2, 0, 0, 0, 0}, 2}, // no measurement: the bars of the last one stay
        {"eth9 -50 -90", {2, 0, 0, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        answer(c.line);
        size_t before = reqtest::frames().size();
        sendWifiSignal();
        ASSERT_EQ(reqtest::frames().size(), before + 1) << c.line;
        EXPECT_EQ(reqtest::frames().back(), reqtest::frame(0x175, 5, c.frame)) << c.line;
        EXPECT_EQ(getWifiSignalBars(), c.bars) << c.line;
    }
}

TEST_F(WifiSignalTest, SignalTextAndInterfaceName)
{
    answer("lo -60 -92 70");
    char name[16] = {};
    ASSERT_EQ(getWirelessInterfaceName(name), 1);
    EXPECT_STREQ(name, "lo");
    EXPECT_EQ(isWirelessInterface("eth9"), 0);
    char text[kWifiSignalTextSize] = {};
    ASSERT_EQ(getWifiSignal(text), 0);
    std::string signal = text;
    // Only the start and the part from WiFiLinkQual on are compared; what lies between is left
    // open.
    ASSERT_EQ(signal.substr(0, 17), "{ \"host\": \"\", \"U\"");
    EXPECT_EQ(signal.substr(signal.find("\"WiFiLinkQual\"")),
              "\"WiFiLinkQual\": \"5\", \"WiFiLevel\": \"-60\", \"WiFiNoise\": \"-92\" }");
    int level = 0;
    EXPECT_EQ(sampleWifiLevel("lo", level), 0);
    EXPECT_EQ(level, -60);
    answer("lo fail");
    EXPECT_EQ(sampleWifiLevel("lo", level), -1);
    EXPECT_EQ(getWifiSignal(text), -1);
    unlink(hookFile.c_str());
    EXPECT_EQ(getWirelessInterfaceName(name), -1); // this kernel has no wireless interface
}
#endif

} // namespace
