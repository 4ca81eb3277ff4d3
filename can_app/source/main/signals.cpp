/*
 * Turns stop signals into ordinary thread code. stopSignals supplies the same set for blocking and
 * for waiting, so every blocked signal is also waited for. The waiting thread then closes the CAN
 * socket, flushes the queued store writes and exits.
 */
#include "main/signals.h"

#include "can_link/can_frame_queue.h"
#include "can_link/can_socket.h"
#include "log.h"
#include "process_exit.h"
#include "stores/store_worker.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

std::atomic<bool> queueCleanupOnSignal{false};

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGABRT})
        sigaddset(&set, number);
    return set;
}

void waitForStopSignal()
{
    sigset_t set = stopSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0)
            continue;
        // SIGQUIT, SIGHUP and SIGABRT keep to the ordinary path below even after the switch to
        // queue clean-up.
        if (queueCleanupOnSignal.load() && (number == SIGINT || number == SIGTERM))
            mqueueSignalHandler(number);
        LOG_INFO("Caught signal %d\n", number);
        can_close();
        // Store writes still queued get a few seconds; a stop never waits longer for them.
        storeWorkerFlush(std::chrono::seconds(5));
        processExit(number);
    }
}

} // namespace

void blockStopSignals()
{
    // Threads inherit the mask of their creator; one started earlier could still be ended by a
    // signal's default action.
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startSignalThread()
{
    std::thread(waitForStopSignal).detach();
}

void installQueueCleanupOnSignal()
{
    queueCleanupOnSignal.store(true);
}
