/*
 * Pauses the calling thread on a condition variable that the stop request signals, with threadExit
 * as the one stop flag behind both.
 */
#include "publishSubscribe/agent_sleep.h"

#include "publishSubscribe/agent_state.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::atomic<AgentSleepFunction> sleepOverride{nullptr};
std::mutex stopMutex;
std::condition_variable stopArrived;
} // namespace

bool agentStopRequested()
{
    return threadExit.load() != 0;
}

bool agentSleep(std::chrono::milliseconds period)
{
    if (AgentSleepFunction function = sleepOverride.load()) {
        function(period);
        return !agentStopRequested();
    }
    std::unique_lock<std::mutex> lock(stopMutex);
    // The stop flag is tested before waiting as well as at the end, so a pause begun after the
    // stop returns false at once.
    return !stopArrived.wait_for(lock, period, agentStopRequested);
}

void requestAgentStop()
{
    {
        // Under the lock, so a pause that has just tested the flag cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(stopMutex);
        threadExit.store(1);
    }
    stopArrived.notify_all();
}

void setAgentSleepForTests(AgentSleepFunction function)
{
    sleepOverride.store(function);
}
