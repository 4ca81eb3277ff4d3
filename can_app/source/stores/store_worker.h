// The store worker: one thread that runs the stores' writes in the order they were handed over,
// so the CAN threads never wait for a file (nor hold the fryer model's lock across SQLite).
// Until the worker is started (start-up, unit tests) a job runs at once on the caller's thread.
#pragma once

#include <chrono>
#include <functional>

// Start-up, once the stores are open. In a test build GATEWAY_STORE_DELAY_MS makes every job
// take that much longer (a slow flash).
void startStoreWorker();
bool storeWorkerRunning();

// Hands a job over; it runs after every job handed over before it. The caller waits only while
// the queue is full (4096 jobs), so a stuck file slows the callers down instead of eating memory.
// A job must not throw.
void storeWorkerPost(std::function<void()> job);

// Waits until every job handed over before this call has run; false when `limit` passed first.
bool storeWorkerFlush(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// Tests: runs what is queued, ends the thread and goes back to running jobs at once.
void stopStoreWorkerForTests();
