#include "publishSubscribe/pub_semaphore.h"

#include "clock.h"
#include "log.h"
#include "publishSubscribe/agent_sleep.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <string>

using namespace std::chrono_literals;

namespace {

std::string semaphoreName = "/sempuback";
// Opened once at start and kept for the life of the process; its count outlives it.
std::atomic<sem_t*> semPubPtr{nullptr};

timespec deadlineAfter(std::chrono::milliseconds period)
{
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    auto total = std::chrono::seconds(deadline.tv_sec) + std::chrono::nanoseconds(deadline.tv_nsec) + period;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    deadline.tv_sec = static_cast<time_t>(seconds.count());
    deadline.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(total - seconds).count());
    return deadline;
}

} // namespace

void setPublishSemaphoreNameForTests(const char* name)
{
    semaphoreName = name;
    semPubPtr.store(nullptr);
}

void sem_Pub_Ack_Init()
{
    sem_t* semaphore = SEM_FAILED;
    while (semaphore == SEM_FAILED) {
        semaphore = sem_open(semaphoreName.c_str(), 0);
        if (semaphore == SEM_FAILED)
            semaphore = sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, 0600, 1);
        if (semaphore == SEM_FAILED)
            LOG_ERROR(" Sem-open fail for IOT Data publish  ");
        // After a stop request nothing publishes any more; without the semaphore no one does.
        if (!agentSleep(1s) && semaphore == SEM_FAILED)
            return;
    }
    semPubPtr.store(semaphore);
    // A count of 0 left by a run killed while publishing comes back to 1 after the wait.
    for (;;) {
        timespec deadline = deadlineAfter(gwclock::scaled(10s));
        if (sem_timedwait(semaphore, &deadline) != 0)
            LOG_ERROR(" unable to get the lock  for IOT Data publish");
        if (sem_post(semaphore) == 0)
            return;
        LOG_ERROR("Failed to unlock IOT Data publish ");
        if (!agentSleep(1s))
            return;
    }
}

int sem_Pub_Lock()
{
    sem_t* semaphore = semPubPtr.load();
    if (semaphore == nullptr)
        return -1;
    while (sem_wait(semaphore) != 0) {
        if (errno != EINTR || !agentSleep(1s))
            return -1;
    }
    agentSleep(1s);
    return 0;
}

int sem_Pub_UnLock()
{
    sem_t* semaphore = semPubPtr.load();
    if (semaphore == nullptr || sem_post(semaphore) != 0) {
        LOG_ERROR("Failed to unlock sem in aws ..");
        return -1;
    }
    return 0;
}
