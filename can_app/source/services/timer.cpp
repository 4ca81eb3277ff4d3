/*
 * Runs the program's periodic work from one thread that wakes about every 100 ms. Each wake-up
 * refreshes the shared CAN descriptor, runs the tick handler unless a gateway file is being
 * received, and then advances the clock-setting count. The handler looks for a stop request on
 * every tick and does the rest on every tenth, with counters that stretch some jobs to longer
 * periods. Jobs run one after another on this thread, so a slow one delays all that follow. The
 * two request flags are atomic and may be set elsewhere; the counters are plain variables.
 */
#include "services/timer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <unistd.h>

#include "can_link/can_socket.h"
#include "can_link/stop_request.h"
#include "clock.h"
#include "config/fryer_config.h"
#include "fryer_upload/update_notification.h"
#include "log.h"
#include "main/supervision.h"
#include "model/sw_versions.h"
#include "model/vat_status.h"
#include "process_exit.h"
#include "requests/can_requests.h"
#include "services/daily_refresh.h"
#include "services/run_time_counter.h"
#include "services/tester.h"
#include "services/time_sync.h"
#include "services/wifi.h"
#include "stores/counter_store.h"
#include "stores/upgrade_store.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t ticksPerFiveMinutes = 3000;
// At 100 ms a tick this is just over 12 hours. The sleep excludes the time the jobs take, so the
// real period is longer.
constexpr int ntpResyncTicks = 432001;
constexpr int numberOfUiSlots = 6;

// Written by the timer thread only, but for the two request flags.
uint16_t tickCount = 0;
int8_t healthTickCount = 0;
int8_t netCheckTick = 0;
int8_t notifyTick = 0;
int ntpResyncTick = 0;
std::atomic<int> runTimeRequestPending{0};
std::atomic<int> tpmRequestPending{0};

void stopProgram()
{
    LOG_INFO("reboot intiated .. close db semaphore and can port ..\n");
    DbClose();
    closeUpgradeStore();
    can_close();
    // The file goes last, after the stores and the port are closed; left in place, it would still
    // be found at the next start.
    if (isCloseRequestPresent()) {
        LOG_INFO("remove closeCanPort file\n ");
        unlink(closeRequestPath());
    }
    processExit(0);
}

bool ntpEnabled()
{
    return isNtpEnabled();
}

void clockSetting()
{
    updateUtcDateAndTime();
}

void notificationRound(int canSocket)
{
    runNotificationRound(canSocket, startupComplete.load() != 0);
}

void networkCheck()
{
    checkNetworkStatus();
}

// The network check's 60 s go through the clock seam, so tests see several checks a minute.
int8_t networkCheckSeconds()
{
    // Unscaled this is 60. A period scaled to 600 ms would divide to 0 and is raised to 1, the
    // shortest the one-second step can count.
    auto seconds = gwclock::scaled(std::chrono::seconds(60)).count() / 1000;
    return static_cast<int8_t>(seconds < 1 ? 1 : seconds);
}

// Filled by position. Many members share one signature, so two swapped entries would still
// compile: keep the order of TimerJobs.
const TimerJobs realJobs = {
    isStopRequested,
    stopProgram,
    isGatewayFileReceiveActive,
    processHealthSignal,
    updateRunTimeCounter,
    requestAllFryerRunTimeStatus,
    requestAllTpmStatus,
    scanFrypotStatus,
    notificationRound,
    networkCheck,
    deviceReset,
    vettorPeriodicCheck,
    ntpEnabled,
    clockSetting,
};

std::atomic<const TimerJobs*> activeJobs{&realJobs};

} // namespace

const TimerJobs& defaultTimerJobs()
{
    return realJobs;
}

void setTimerJobs(const TimerJobs* jobs)
{
    activeJobs.store(jobs != nullptr ? jobs : &realJobs);
}

// The counters are not atomic, so call this while the timer thread is not running.
void resetTimerState()
{
    tickCount = 0;
    healthTickCount = 0;
    netCheckTick = 0;
    notifyTick = 0;
    ntpResyncTick = 0;
    runTimeRequestPending = 0;
    tpmRequestPending = 0;
}

void setTpmRequestPending(int value)
{
    tpmRequestPending = value;
}

void setRunTimeRequestPending(int value)
{
    runTimeRequestPending = value;
}

int isTpmRequestPending()
{
    return tpmRequestPending;
}

int isRunTimeRequestPending()
{
    return runTimeRequestPending;
}

void scanFrypotStatus()
{
    // Each UI owns two neighbouring positions: UI 2 has 4 and 5. The first is sent only when it
    // has a vat ID.
    for (int ui = 0; ui < numberOfUiSlots; ++ui) {
        if (isUiSwVersionComplete(ui) == 0)
            continue;
        if (getVatIdAtPosition(2 * ui) != 0)
            sendvatstatusruntimepacket(2 * ui);
        sendvatstatusruntimepacket(2 * ui + 1);
    }
}

void periodicFunctionHandler(int canSocket)
{
    const TimerJobs& jobs = *activeJobs.load();
    ++tickCount;
    if (jobs.stopRequested()) {
        jobs.stopProgram();
        // The real job exits the process; a replacement that returns must not run the rest of the
        // tick.
        return;
    }
    if (tickCount % 10 != 0)
        return;

    if (++healthTickCount >= 30) {
        jobs.healthSignal();
        healthTickCount = 0;
    }
    // 3000 is a multiple of 10, so the count gets past the check above and is reset here, far
    // below the uint16_t limit.
    if (tickCount == ticksPerFiveMinutes) {
        jobs.runTimeCounter();
        tickCount = 0;
        if (runTimeRequestPending == 1) {
            // Cleared before the round, so a request made while it runs is kept for the next
            // five-minute point.
            runTimeRequestPending = 0;
            logPrintf("Sending time request ");
            jobs.runTimeRound();
        }
        // Read after the run-time round: answers that came in during it make the TPM round follow.
        if (tpmRequestPending == 1) {
            tpmRequestPending = 0;
            jobs.tpmRound();
        }
    }
    jobs.frypotStatusScan();
    // Ten steps bring the count to 10 and the next one runs the round, so it comes every 11
    // seconds, not 10.
    if (notifyTick <= 9) {
        ++notifyTick;
    } else {
        jobs.notificationRound(canSocket);
        notifyTick = 0;
    }
    if (++netCheckTick >= networkCheckSeconds()) {
        jobs.networkCheck();
        netCheckTick = 0;
    }
    jobs.dailyRefreshCheck();
    jobs.testerCheck();
}

void ntpResyncStep()
{
    const TimerJobs& jobs = *activeJobs.load();
    if (!jobs.ntpEnabled())
        return;
    // The count starts at 0, so the first setting from here comes after a full period. While NTP
    // is off the count stands still.
    if (ntpResyncTick < ntpResyncTicks) {
        ++ntpResyncTick;
        return;
    }
    LOG_INFO("set utc time to system..");
    jobs.clockSetting();
    ntpResyncTick = 0;
}

void timeHandlerFunc(std::atomic<int>* canSocket)
{
    LOG_INFO("timer handler thread started");
    if (canSocket == nullptr) {
        LOG_INFO("timer handler thread exited");
        // Must not return, since the loop below uses the pointer.
        threadKill("timer handler");
    }
    for (;;) {
        std::this_thread::sleep_for(100ms);
        // Fetched on every tick, so the jobs get the current descriptor if the socket was opened
        // again.
        canSocket->store(getCanSocket());
        if (!activeJobs.load()->gatewayFileReceiveActive())
            periodicFunctionHandler(canSocket->load());
        ntpResyncStep();
    }
}
