#include "publishSubscribe/jobs_engine.h"

#include "clock.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"

#include <chrono>

using namespace std::chrono_literals;

// Job documents, downloads and statuses come with the jobs work; until then the thread
// only keeps its pace.
void subscribeMessage()
{
    while (threadExit.load() == 0) {
        agentSleep(1s);
        agentSleep(5s);
    }
}

void CheckJobsMessage()
{
    // The exit flag is looked at only after each pause, as the hourly request waits first.
    for (;;) {
        pubGetJobStatus();
        agentSleep(gwclock::scaled(3600s));
        if (threadExit.load() != 0)
            return;
    }
}

void pubGetJobStatus()
{
}
