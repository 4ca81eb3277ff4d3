/*
 * Turns SIGTERM into an orderly stop request: the signal stays blocked, and one detached thread
 * collects it with sigwait and calls SignalHandler.
 */
#include "publishSubscribe/stop_signal.h"

#include "log.h"
#include "publishSubscribe/agent_sleep.h"

#include <cstdio>
#include <pthread.h>

namespace {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

void* waitForStop(void*)
{
    sigset_t set = stopSet();
    // A second SIGTERM changes nothing, so the thread keeps taking them.
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&set, &signalNumber) == 0)
            SignalHandler(signalNumber);
    }
    return nullptr;
}

} // namespace

// Runs as ordinary code on the waiting thread, which is why it may log and flush.
void SignalHandler(int signalNumber)
{
    LOG_INFO("IoTAgent Shutdown :%d", signalNumber);
    std::fflush(stdout);
    requestAgentStop();
}

bool blockStopSignal()
{
    sigset_t set = stopSet();
    // An unblocked thread could take SIGTERM with its default action and end the process.
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool startStopSignalThread()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, waitForStop, nullptr) != 0)
        return false;
    pthread_detach(thread);
    return true;
}
