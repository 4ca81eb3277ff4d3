// The timer's jobs driven tick by tick with counting stand-ins.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "services/timer.h"

namespace {

// Drives the timer with a table of jobs that write their names into calls, so order and number of
// runs can be compared as plain lists. Ten ticks of periodicFunctionHandler make one second. The
// three flags are the answers the table gives to the timer's questions, and duringRunTimeRound
// lets a test act in the middle of a round. The timer's counters live outside the fixture, so they
// are reset before and after each test.
std::vector<std::string> calls;
bool stopWanted = false;
bool ntpOn = false;
bool fileReceive = false;
void (*duringRunTimeRound)() = nullptr;

void record(const char* name)
{
    calls.emplace_back(name);
}

// The entries must follow the field order of TimerJobs. The notify entry also checks that the
// socket number 7 given by ticks() arrives unchanged.
const TimerJobs countingJobs = {
    [] { return stopWanted; },
    [] { record("stop"); },
    [] { return fileReceive; },
    [] { record("health"); },
    [] { record("runTimeCounter"); },
    [] {
        record("runTimeRound");
        if (duringRunTimeRound != nullptr)
            duringRunTimeRound();
    },
    [] { record("tpmRound"); },
    [] { record("frypotScan"); },
    [](int socket) { record(socket == 7 ? "notify" : "notify-wrong-socket"); },
    [] { record("networkCheck"); },
    [] { record("dailyRefresh"); },
    [] { record("tester"); },
    [] { return ntpOn; },
    [] { record("clock"); },
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        stopWanted = false;
        ntpOn = false;
        fileReceive = false;
        duringRunTimeRound = nullptr;
        resetTimerState();
        setTimerJobs(&countingJobs);
    }
    void TearDown() override
    {
        setTimerJobs(nullptr);
        resetTimerState();
    }
    static void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            periodicFunctionHandler(7);
    }
    static std::map<std::string, int> counts()
    {
        std::map<std::string, int> result;
        for (const std::string& name : calls)
            ++result[name];
        return result;
    }
};

TEST_F(TimerTest, JobsRunAtTheirPeriods)
{
    ticks(9);
    EXPECT_TRUE(calls.empty()); // the one-second slot comes at the 10th tick
    ticks(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"frypotScan", "dailyRefresh", "tester"}));

    calls.clear();
    resetTimerState();
    ticks(6000); // ten minutes
    // 6000 ticks are 600 one-second slots: health runs each 30th, networkCheck each 60th,
    // runTimeCounter each 300th. The notification comes each 11th slot, so 600 / 11 gives 54.
    std::map<std::string, int> expected = {
        {"frypotScan", 600}, {"dailyRefresh", 600}, {"tester", 600}, {"health", 20},
        {"networkCheck", 10}, {"notify", 600 / 11}, {"runTimeCounter", 2},
    };
    EXPECT_EQ(counts(), expected);
}

TEST_F(TimerTest, OneSecondSlotKeepsItsOrder)
{
    setRunTimeRequestPending(1);
    setTpmRequestPending(1);
    ticks(3000);
    // The 300th slot: health (30 s), the five-minute point, then the per-second jobs.
    std::vector<std::string> last(calls.end() - 8, calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"health", "runTimeCounter", "runTimeRound", "tpmRound", "frypotScan",
                                              "networkCheck", "dailyRefresh", "tester"}));
}

TEST_F(TimerTest, RequestRoundsRunOnceWhenPending)
{
    // The ten minutes hold two five-minute points. The first runs the round and clears the flag,
    // so the second finds nothing to do.
    setTpmRequestPending(1);
    ticks(6000);
    EXPECT_EQ(counts()["runTimeRound"], 0);
    EXPECT_EQ(counts()["tpmRound"], 1);
    EXPECT_EQ(isTpmRequestPending(), 0);

    // An answer during the run-time round makes the TPM round follow at once.
    calls.clear();
    setRunTimeRequestPending(1);
    duringRunTimeRound = [] { setTpmRequestPending(1); };
    ticks(3000);
    EXPECT_EQ(counts()["runTimeRound"], 1);
    EXPECT_EQ(counts()["tpmRound"], 1);
    EXPECT_EQ(isRunTimeRequestPending(), 0);
}

TEST_F(TimerTest, StopRequestIsCheckedEveryTick)
{
    ticks(3);
    stopWanted = true;
    ticks(1);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});
    // A stop on the tick of the one-second slot runs nothing else.
    calls.clear();
    // Starting from zero makes the tenth of these ticks the one-second slot.
    resetTimerState();
    ticks(10);
    EXPECT_EQ(calls, std::vector<std::string>(10, "stop"));
}

TEST_F(TimerTest, ClockSettingEveryTwelveHoursOnlyWithNtp)
{
    // Steps taken without NTP do not count towards the period: afterwards the full 432002 steps
    // are still needed.
    for (int i = 0; i < 500000; ++i)
        ntpResyncStep();
    EXPECT_TRUE(calls.empty());
    ntpOn = true;
    for (int i = 0; i < 432001; ++i)
        ntpResyncStep();
    EXPECT_TRUE(calls.empty());
    ntpResyncStep();
    EXPECT_EQ(calls, std::vector<std::string>{"clock"});
    // The count starts again after a run, so the second run takes as many steps as the first.
    for (int i = 0; i < 432002; ++i)
        ntpResyncStep();
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
