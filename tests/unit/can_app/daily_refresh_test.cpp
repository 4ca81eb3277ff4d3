// The daily refresh: armed at 04:00, run from minute 2 on, once.
#include <gtest/gtest.h>

#include "can_app/request_test_support.h"
#include "dispatch/can_dispatch.h"
#include "main/supervision.h"
#include "services/daily_refresh.h"
#include "services/timer.h"

namespace {

struct tm fakeNow {};
bool clockFails = false;
int refreshes = 0;

class DailyRefreshTest : public reqtest::RequestTest {
protected:
    void SetUp() override
    {
        reqtest::RequestTest::SetUp();
        refreshes = 0;
        clockFails = false;
        resetDailyRefresh();
        setDailyRefreshClock([](struct tm& local) {
            local = fakeNow;
            return !clockFails;
        });
        setDailyRefreshAction([] { ++refreshes; });
    }
    void TearDown() override
    {
        setDailyRefreshClock(nullptr);
        setDailyRefreshAction(nullptr);
        resetDailyRefresh();
        resetTimerState();
        setFibVersionReceived(false);
        reqtest::RequestTest::TearDown();
    }
    static void at(int hour, int minute, int second = 0)
    {
        fakeNow.tm_hour = hour;
        fakeNow.tm_min = minute;
        fakeNow.tm_sec = second;
        deviceReset();
    }
};

TEST_F(DailyRefreshTest, RunsAtTwoPastFourOnce)
{
    at(3, 59, 59);
    at(4, 0, 0);
    at(4, 0, 59);
    at(4, 1, 30);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(isDailyRefreshArmed(), 1);
    at(4, 2, 0);
    EXPECT_EQ(refreshes, 1);
    at(4, 2, 1);
    at(5, 30, 0);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(DailyRefreshTest, LateCheckWaitsForMinuteTwo)
{
    // Armed at 04:00, the checks between stop (as with a filtration until 05:01): it runs at the
    // first check whose minute is 2 or more.
    at(4, 0, 10);
    at(5, 1, 0);
    EXPECT_EQ(refreshes, 0);
    at(5, 2, 0);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(DailyRefreshTest, FailedClockReadDoesNothing)
{
    at(4, 0, 0);
    clockFails = true;
    at(4, 5, 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DailyRefreshTest, RefreshMarksTheRoundsAndAsksTheBoards)
{
    reqtest::configureFryer({1});
    // The FIB answers at once; the menu never does, so a restart request ends that wait.
    reqtest::capture().onSleep = [] {
        setFibVersionReceived(true);
        if (!reqtest::frames().empty() && reqtest::frames().back().id == 0x18A)
            setRestartRequested(1);
    };
    runDailyRefresh();
    setRestartRequested(0);
    EXPECT_EQ(isTpmRequestPending(), 1);
    EXPECT_EQ(isRunTimeRequestPending(), 1);
    std::vector<uint32_t> ids;
    for (const reqtest::Frame& f : reqtest::frames())
        if (ids.empty() || ids.back() != f.id)
            ids.push_back(f.id);
    // The gateway's own version (0x175 kind 0) goes first, when it can be read.
    if (!ids.empty() && ids.front() == 0x175)
        ids.erase(ids.begin());
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x127, 0x02A, 0x18A}));
}

} // namespace
