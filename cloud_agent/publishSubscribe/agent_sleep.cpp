#include "publishSubscribe/agent_sleep.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<AgentSleepFunction> sleepOverride{nullptr};
}

void agentSleep(std::chrono::milliseconds period)
{
    if (AgentSleepFunction function = sleepOverride.load()) {
        function(period);
        return;
    }
    std::this_thread::sleep_for(period);
}

void setAgentSleepForTests(AgentSleepFunction function)
{
    sleepOverride.store(function);
}
