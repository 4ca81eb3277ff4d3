/*
 * Lends the CAN socket from the receive thread to one session at a time. A session sets requested,
 * wakes the thread through the eventfd and a signal, and waits until canSessionYield reports
 * parked; its destructor withdraws the request and the thread goes on. Both flags change only
 * under stateMutex.
 */
#include "can_link/can_session.h"

#include "can_link/can_filter.h"
#include "can_link/can_socket.h"
#include "log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex sessionTurn; // one session at a time

std::mutex stateMutex;
std::condition_variable stateChanged;
bool requested = false; // a session wants the socket
bool parked = false;    // the receive thread has given it up
std::atomic<bool> requestPending{false}; // `requested`, for the receive thread's look without the lock
std::atomic<bool> readerAttached{false};
std::atomic<bool> held{false};
std::thread::id readerThread;
pthread_t readerHandle;

// The receive thread waits in the read itself; the signal ends that read. One sent just before
// the read is missed, so it is sent again at this interval until the thread has parked.
constexpr auto kickInterval = std::chrono::milliseconds(20);

int wakeFd()
{
    static const int fd = [] {
        int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (made < 0)
            logSystemError("CAN session eventfd");
        return made;
    }();
    return fd;
}

void signalWake()
{
    uint64_t one = 1;
    if (wakeFd() >= 0 && write(wakeFd(), &one, sizeof one) < 0)
        logSystemError("CAN session wake");
}

void clearWake()
{
    uint64_t count = 0;
    // EAGAIN only means that the counter was already zero.
    if (wakeFd() >= 0 && read(wakeFd(), &count, sizeof count) < 0 && errno != EAGAIN)
        logSystemError("CAN session wake");
}

} // namespace

CanSocketSession::CanSocketSession(std::chrono::milliseconds wait) : turn_(sessionTurn)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    // With no receive thread attached there is nobody to wait for, and the receive thread itself
    // would wait for its own parking until the time ran out.
    if (!readerAttached.load() || std::this_thread::get_id() == readerThread) {
        owns_ = true;
    } else {
        requested = true;
        requestPending.store(true);
        requested_ = true;
        signalWake();
        const auto end = std::chrono::steady_clock::now() + wait;
        // A wait of 100 ms allows about five signals, 20 ms apart.
        while (!parked && std::chrono::steady_clock::now() < end) {
            pthread_kill(readerHandle, kCanWakeSignal);
            stateChanged.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + kickInterval),
                                    [] { return parked; });
        }
        owns_ = parked;
        if (!owns_)
            LOG_ERROR("the CAN receive thread did not give up the socket");
    }
    held.store(owns_);
}

CanSocketSession::~CanSocketSession()
{
    held.store(false);
    if (!requested_)
        return;
    {
        // sessionTurn is still held here, so clearing the wake cannot swallow the next session's.
        std::lock_guard<std::mutex> lock(stateMutex);
        requested = false;
        requestPending.store(false);
        clearWake();
    }
    stateChanged.notify_all();
}

bool canSessionHeld()
{
    return held.load();
}

bool canRestoreFilterList(bool reduced)
{
    return reduced ? canSetFilters(reducedFilterList, reducedFilterListLength)
                   : canSetFilters(fullFilterList, fullFilterListLength);
}

// Must run on the receive thread, whose own id and handle it records; readerAttached is set last,
// once both are in place.
void canSessionAttachReceiveThread()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    readerThread = std::this_thread::get_id();
    readerHandle = pthread_self();
    canWaitInReadOnThisThread();
    wakeFd();
    readerAttached.store(true);
}

int canSessionWakeFd()
{
    return wakeFd();
}

bool canSessionYield()
{
    if (!requestPending.load())
        return false;
    std::unique_lock<std::mutex> lock(stateMutex);
    // The session may have given up between the look without the lock and this one.
    if (!requested)
        return false;
    parked = true;
    stateChanged.notify_all();
    // If another session asks before this thread wakes, parked is still true and that session owns
    // the socket at once.
    stateChanged.wait(lock, [] { return !requested; });
    parked = false;
    return true;
}
