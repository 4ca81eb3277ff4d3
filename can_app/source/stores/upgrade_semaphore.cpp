/*
 * Uses a named POSIX semaphore with a count of one as a lock. At start-up openUpgradeSemaphore
 * gets the handle and repairUpgradeSemaphore brings the count back to a usable state; afterwards
 * upgradeSemLock and upgradeSemUnLock are called in pairs around each operation.
 */
#include "stores/upgrade_semaphore.h"

#include "common/clock.h"
#include "common/log.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <time.h>

namespace {

constexpr int kRepairAttempts = 31;
constexpr std::chrono::milliseconds kRepairWait{10000};
constexpr std::chrono::milliseconds kPostRetryPause{10};

// The wall clock may be set (SNTP, the fryer's date) while we wait: the deadline is monotonic.
timespec monotonicDeadline(std::chrono::milliseconds wait)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // tv_nsec must stay below one second. A wait of 1500 ms from 700000000 ns gives 1200000000
    // here, so tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    const long long nanos = deadline.tv_nsec + static_cast<long long>(wait.count() % 1000) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(wait.count() / 1000 + nanos / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return deadline;
}

// true when the semaphore was taken before the deadline.
bool timedLock(sem_t* sem, std::chrono::milliseconds wait)
{
    const timespec deadline = monotonicDeadline(wait);
    int rc;
    // The deadline is absolute, so waiting again after a signal does not lengthen the wait.
    while ((rc = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

} // namespace

sem_t* openUpgradeSemaphore(const char* name)
{
    for (;;) {
        sem_t* sem = sem_open(name, 0);
        if (sem != SEM_FAILED) {
            LOG_INFO("using existing semaphore");
        } else if (errno == ENOENT) {
            // If another process creates the name first, O_EXCL makes this fail and the next round
            // opens the existing one.
            sem = sem_open(name, O_CREAT | O_EXCL, 0600, 1);
        }
        if (sem != SEM_FAILED) {
            LOG_INFO(" Sem-open success");
            return sem;
        }
        // Saved first, since logging may change errno.
        const int error = errno;
        logSystemError("In sem_open:");
        LOG_ERROR("Sem-open fail errno[%d]", error);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

bool repairUpgradeSemaphore(sem_t* sem)
{
    for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
        if (timedLock(sem, gwclock::scaled(kRepairWait))) {
            LOG_INFO("sem-lock success");
        } else {
            LOG_INFO(" unable to get the lock");
        }
        // Posts whether or not the wait got the semaphore: a free one goes 1, 0, 1, and a stuck
        // one goes from 0 to 1 after the timeout.
        if (sem_post(sem) == 0) {
            LOG_INFO("Unlock Sucess");
            return true;
        }
        const int error = errno;
        logSystemError("In sem_post:");
        LOG_ERROR("Failed to unlock errno[%d]", error);
    }
    return false;
}

void upgradeSemLock(sem_t* sem)
{
    // A signal can interrupt sem_wait; returning then would let the caller go on without the
    // semaphore.
    while (sem_wait(sem) != 0) {
    }
}

void upgradeSemUnLock(sem_t* sem)
{
    while (sem_post(sem) != 0) {
        const int error = errno;
        logSystemError("sem_post");
        LOG_ERROR("Failed to unlock sem in aws errno[%d]", error);
        std::this_thread::sleep_for(kPostRetryPause);
    }
}
