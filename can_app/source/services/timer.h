// The 100 ms timer thread and its periodic jobs.
#pragma once

#include <atomic>

// Body of the timer thread; canSocket is main's shared descriptor.
[[noreturn]] void timeHandlerFunc(std::atomic<int>* canSocket);

// The work of one tick.
void periodicFunctionHandler(int canSocket);
// The twelve-hourly clock-setting count, run after every tick (also during a file receive).
void ntpResyncStep();

// The run-time and TPM request rounds are due at the next five-minute point.
void setTpmRequestPending(int value);
void setRunTimeRequestPending(int value);
int isTpmRequestPending();
int isRunTimeRequestPending();

// The jobs a tick runs; tests replace them to count calls. Every member must be set.
struct TimerJobs {
    bool (*stopRequested)();
    void (*stopProgram)(); // closes the stores and the socket, exit 0
    bool (*gatewayFileReceiveActive)();
    void (*healthSignal)();
    void (*runTimeCounter)();
    void (*runTimeRound)();
    void (*tpmRound)();
    void (*frypotStatusScan)();
    void (*notificationRound)(int canSocket);
    void (*networkCheck)();
    void (*dailyRefreshCheck)();
    void (*testerCheck)();
    bool (*ntpEnabled)();
    void (*clockSetting)();
};
const TimerJobs& defaultTimerJobs();
void setTimerJobs(const TimerJobs* jobs); // nullptr: the real jobs
void resetTimerState();                   // counters and flags back to their start values

// The frypotStatus check of every UI whose board versions are complete.
void scanFrypotStatus();
