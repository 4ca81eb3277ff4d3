// The named semaphore that serialises every access to upgradelog.db, across the threads of this
// program and across its runs: its count lives in the system, so a run that ended inside an
// operation leaves it taken until the next start repairs it.
#pragma once

#include <semaphore.h>

// Opens the existing semaphore, or creates it (mode 0600, count 1); tries again once a second
// until one of the two works.
sem_t* openUpgradeSemaphore(const char* name);

// A timed wait (10 s through the clock seam) followed by a post, up to 31 attempts; false when
// no post succeeded. A free semaphore passes at once, a stuck one after the wait.
bool repairUpgradeSemaphore(sem_t* sem);

// Both repeat until they succeed.
void upgradeSemLock(sem_t* sem);
void upgradeSemUnLock(sem_t* sem);

// Holds the semaphore for one operation.
class UpgradeSemHold {
public:
    explicit UpgradeSemHold(sem_t* sem) : sem_(sem) { upgradeSemLock(sem_); }
    ~UpgradeSemHold() { upgradeSemUnLock(sem_); }
    UpgradeSemHold(const UpgradeSemHold&) = delete;
    UpgradeSemHold& operator=(const UpgradeSemHold&) = delete;

private:
    sem_t* sem_;
};
