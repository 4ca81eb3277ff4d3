// The in-memory mirror `errr` of ERROR_TABLE: entry k (1..5119) mirrors row k and counts how
// often its error was reported again. The counts travel with their error (frypot id, code), not
// with the entry number, so a reload after a delete keeps every count with its own error.
//
// One lock serialises the users of the mirror (a raise, a reload, one entry of a check). In the
// lock order it sits below the fryer model's lock and above the store locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int kErrorMirrorSize = 5120; // entry 0 is not used
inline constexpr int kErrorMirrorRows = kErrorMirrorSize - 1;

struct VatErrorRepeatRecord {
    char CODE[20];
    char VATID[20];
    int32_t RecCnt;
    int32_t RepeatFlag;
    int32_t prevRepeatFlag;
};

// Set by start-up; the first complete load sets every RepeatFlag to 0 and clears it.
extern std::atomic<uint8_t> resetRepeatFlagsOnLoad;

// The raising path's store step: markErrorRepeated, then insertErrorRecord for a new error,
// one raise at a time.
void storeRaisedError(const char* frypotId, const char* errorCode, const char* errorType);
// Called when a vat goes from OFF to READY: reload, then prevRepeatFlag := RepeatFlag.
void storePrevErrRepeatFlags();
// The two above handed to the store worker, in order with the stores' other writes (at once
// without a started worker); the error checks wait for what was handed over before they run.
void queueRaisedError(const char* frypotId, const char* errorCode, const char* errorType);
void queuePrevErrRepeatFlags();

std::mutex& errorMirrorMutex();

// The callers below hold errorMirrorMutex().
// 0 when the error is stored (its count raised), 1 when it is new.
int markErrorRepeated(const char* frypotId, const char* code);
// 0 read, 1 "NO Records Found", 2 "Error in Sql response".
int ReadingDBErrorcodes();
// The counts of an error; both 0 for an error the mirror does not hold.
struct ErrorRepeatCounts {
    int32_t repeat;
    int32_t previous;
};
ErrorRepeatCounts errorRepeatCounts(const char* frypotId, const char* code);
void resetErrorRepeatCounts(const char* frypotId, const char* code);

// Tests: a copy of entry k (zero entry out of range), and back to the start state.
VatErrorRepeatRecord errorMirrorEntry(int k);
void resetErrorMirrorForTests();
