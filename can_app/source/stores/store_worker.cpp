/*
 * Feeds store jobs to one detached thread through a queue, with one mutex over all shared state
 * and one condition variable for every wait. storeWorkerPost appends a job; workerLoop takes it
 * from the front, runs it with the mutex released and then counts it as finished. Waiters compare
 * the two counters instead of looking at the queue, because a job being run has already left it.
 * With no worker, or while one is stopping, a post runs its job on the caller's thread.
 */
#include "stores/store_worker.h"

#include "common/decimal.h"
#include "common/log.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

constexpr size_t queueLimit = 4096;

std::mutex mutex;
std::condition_variable changed;
std::deque<std::function<void()>> jobs; // all of these under mutex
uint64_t handedOver = 0;
uint64_t finished = 0;
bool running = false;
bool stopping = false;
bool fullLogged = false;
std::chrono::milliseconds jobDelay{0};

// A std::exception ends here as a log line, so the loop still counts the job as finished and a
// flush does not wait forever for it.
void runJob(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& error) {
        LOG_ERROR("store worker: a job failed: %s", error.what());
    }
}

void workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Stopping ends the loop only once the queue is empty, so jobs queued before a stop still
        // run.
        changed.wait(lock, [] { return !jobs.empty() || stopping; });
        if (jobs.empty())
            break;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        const std::chrono::milliseconds delay = jobDelay;
        lock.unlock();
        changed.notify_all(); // room in the queue
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        runJob(job);
        lock.lock();
        ++finished;
        changed.notify_all();
    }
    running = false;
    stopping = false;
    changed.notify_all();
}

} // namespace

void startStoreWorker()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        return;
#ifdef GATEWAY_TEST_HOOKS
    if (const char* delay = std::getenv("GATEWAY_STORE_DELAY_MS"); delay != nullptr && decimalInt(delay) > 0) {
        jobDelay = std::chrono::milliseconds(decimalInt(delay));
        LOG_INFO("store worker: every store write takes %d ms longer (test hook)", decimalInt(delay));
    }
#endif
    // Set before the thread exists, so a post right after the start is queued and not run inline.
    running = true;
    // Like the program's other threads it lives until the process ends.
    std::thread(workerLoop).detach();
}

bool storeWorkerRunning()
{
    std::lock_guard<std::mutex> lock(mutex);
    return running && !stopping;
}

void storeWorkerPost(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!running || stopping) {
        // Without a worker the job runs here, after any job that is still queued.
        changed.wait(lock, [] { return finished == handedOver; });
        lock.unlock();
        runJob(job);
        return;
    }
    if (jobs.size() >= queueLimit && !fullLogged) {
        LOG_ERROR("store worker: %zu writes are waiting; the callers wait for the store", jobs.size());
        fullLogged = true;
    }
    changed.wait(lock, [] { return jobs.size() < queueLimit; });
    jobs.push_back(std::move(job));
    ++handedOver;
    changed.notify_all();
}

bool storeWorkerFlush(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Fixes the goal at the call: with 7 handed over and 5 finished it waits for 7, even if an
    // eighth job arrives meanwhile.
    const uint64_t target = handedOver;
    auto done = [target] { return finished >= target; };
    // The maximum means no limit; adding it to the current time inside wait_for would overflow.
    if (limit == std::chrono::milliseconds::max()) {
        changed.wait(lock, done);
        return true;
    }
    return changed.wait_for(lock, limit, done);
}

void stopStoreWorkerForTests()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!running)
        return;
    stopping = true;
    changed.notify_all();
    changed.wait(lock, [] { return !running; });
    jobDelay = std::chrono::milliseconds(0);
    fullLogged = false;
}
