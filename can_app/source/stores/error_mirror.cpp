/*
 * Counts how often a stored error is reported again, using an array that follows the rows of the
 * error table. A raise reloads the array from the store, looks the error up by frypot id and code,
 * and either raises its count or inserts a new row. A second path copies the current counts aside,
 * so that a later check can tell whether an error was reported since. One mutex covers the array
 * and its fill level; the functions that expect the caller to hold it must not be entered through
 * those that take it themselves, since it is not recursive.
 */
#include "stores/error_mirror.h"

#include "common/log.h"
#include "stores/error_store.h"
#include "stores/store_worker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

std::atomic<uint8_t> resetRepeatFlagsOnLoad{0};

namespace {

// All under mirrorMutex.
std::mutex mirrorMutex;
std::array<VatErrorRepeatRecord, kErrorMirrorSize> errr{};
int loadedEntries = 0; // entries 1..loadedEntries hold rows of a load

// The newline keeps the two parts apart: without it, frypot 1 with code 23 and frypot 12 with code
// 3 would share the key 123.
std::string errorKey(const char* frypotId, const char* code) { return std::string(frypotId) + '\n' + code; }

// The first entry among 1..limit that holds the error, 0 when none does.
int findEntry(const char* frypotId, const char* code, int limit)
{
    for (int k = 1; k <= limit; ++k) {
        if (std::strcmp(errr[k].VATID, frypotId) == 0 && std::strcmp(errr[k].CODE, code) == 0) {
            return k;
        }
    }
    return 0;
}

struct Counts {
    int32_t repeat;
    int32_t previous;
};

// The counts of every error the mirror holds now, by error (the first entry of an error wins).
std::unordered_map<std::string, Counts> countsByError()
{
    std::unordered_map<std::string, Counts> counts;
    counts.reserve(static_cast<size_t>(loadedEntries));
    for (int k = 1; k <= loadedEntries; ++k) {
        counts.emplace(errorKey(errr[k].VATID, errr[k].CODE), Counts{errr[k].RepeatFlag, errr[k].prevRepeatFlag});
    }
    return counts;
}

} // namespace

std::mutex& errorMirrorMutex() { return mirrorMutex; }

// Returns 1 for an empty table without touching the entries, loadedEntries or
// resetRepeatFlagsOnLoad. Old entries then remain, which is why callers also limit their search by
// the current row count.
int ReadingDBErrorcodes()
{
    const int n = getTableRowCount(kErrorTable);
    if (n == 0) {
        LOG_INFO("NO Records Found");
        return 1;
    }
    LOG_INFO("record count : %d", n);
    const int rows = std::min(n, kErrorMirrorRows);
    if (n > rows) {
        LOG_WARN("error table holds %d records, the mirror only %d: the others are left alone", n, rows);
    }
    // Taken before the loop overwrites entries. If row 2 was deleted and row 3 moved into its
    // place, entry 2 now gets the count saved for the old entry 3.
    const std::unordered_map<std::string, Counts> before = countsByError();
    int k = 0;
    const int read = readErrorRecords(rows, [&](const ErrorRecord& row) {
        VatErrorRepeatRecord& entry = errr[++k];
        std::snprintf(entry.VATID, sizeof entry.VATID, "%s", row.frypotId);
        std::snprintf(entry.CODE, sizeof entry.CODE, "%s", row.errorValue);
        entry.RecCnt = k;
        const auto counts = before.find(errorKey(entry.VATID, entry.CODE));
        entry.RepeatFlag = counts != before.end() ? counts->second.repeat : 0;
        entry.prevRepeatFlag = counts != before.end() ? counts->second.previous : 0;
        return true;
    });
    // A load that breaks off leaves new rows in front and old entries behind them. With 5 entries
    // loaded and only 2 read, loadedEntries stays 5, so the old counts can still be found.
    if (read < rows) {
        LOG_INFO("Error in Sql response");
        loadedEntries = std::max(loadedEntries, read);
        return 2;
    }
    loadedEntries = rows;
    // Reached only after a complete load, so an empty table or a failed read leaves the request
    // pending for the next one. prevRepeatFlag is not reset here.
    if (resetRepeatFlagsOnLoad.exchange(0) != 0) {
        LOG_INFO("can-app started.. resetting error repeat flags to 0");
        for (int k = 1; k <= rows; ++k) {
            errr[k].RepeatFlag = 0;
        }
    }
    LOG_INFO("%d Error table records read successfully...", rows);
    return 0;
}

int markErrorRepeated(const char* frypotId, const char* code)
{
    ReadingDBErrorcodes(); // a failed load still compares with the mirror as it stands
    const int n = getTableRowCount(kErrorTable);
    // The smaller limit keeps out leftovers: with an empty table n is 0, so an old entry cannot
    // pass for a stored error.
    if (const int k = findEntry(frypotId, code, std::min(n, loadedEntries)); k != 0) {
        errr[k].RecCnt = k;
        // The first report only inserts the row, which the next load enters with count 0; the
        // second report therefore makes it 1.
        ++errr[k].RepeatFlag;
        return 0;
    }
    // Without this query an error stored past the last mirrored row would look new and be inserted
    // again at every raise.
    if (n > kErrorMirrorRows && errorRecordExists(frypotId, code)) {
        LOG_WARN("error [%s] of vat [%s] is stored beyond the mirror: not counted", code, frypotId);
        return 0;
    }
    return 1;
}

ErrorRepeatCounts errorRepeatCounts(const char* frypotId, const char* code)
{
    // Searches the mirror as last loaded. Matching by error rather than by entry number keeps the
    // answer right while a check deletes rows and the later ones move up.
    const int k = findEntry(frypotId, code, loadedEntries);
    return k != 0 ? ErrorRepeatCounts{errr[k].RepeatFlag, errr[k].prevRepeatFlag} : ErrorRepeatCounts{0, 0};
}

void resetErrorRepeatCounts(const char* frypotId, const char* code)
{
    if (const int k = findEntry(frypotId, code, loadedEntries); k != 0) {
        errr[k].RepeatFlag = 0;
        errr[k].prevRepeatFlag = 0;
    }
}

void storeRaisedError(const char* frypotId, const char* errorCode, const char* errorType)
{
    // Held over both the lookup and the insert, so two raises of the same new error cannot both
    // find it missing and store it twice.
    std::lock_guard<std::mutex> lock(mirrorMutex);
    if (markErrorRepeated(frypotId, errorCode) == 1) {
        insertErrorRecord(frypotId, errorCode, errorType);
    }
}

void queueRaisedError(const char* frypotId, const char* errorCode, const char* errorType)
{
    // The texts are copied into the job because the caller's buffers may be gone or reused by the
    // time the worker runs it.
    storeWorkerPost([frypot = std::string(frypotId), code = std::string(errorCode), type = std::string(errorType)] {
        storeRaisedError(frypot.c_str(), code.c_str(), type.c_str());
    });
}

void queuePrevErrRepeatFlags()
{
    storeWorkerPost(storePrevErrRepeatFlags);
}

void storePrevErrRepeatFlags()
{
    std::lock_guard<std::mutex> lock(mirrorMutex);
    ReadingDBErrorcodes();
    const int n = getTableRowCount(kErrorTable);
    LOG_INFO("err_Cnt [%d]\n", n);
    for (int k = 1; k <= std::min(n, loadedEntries); ++k) {
        VatErrorRepeatRecord& entry = errr[k];
        // Equal counts later mean no report since this point: 3 is copied as 3, and one more raise
        // makes it 4 against 3.
        entry.prevRepeatFlag = entry.RepeatFlag;
        LOG_INFO("errr[%d]: prevRepeatFlag=%d, RepeatFlag=%d, RecCnt=%d, VATID=%s, CODE=%s\n", k, entry.prevRepeatFlag,
                 entry.RepeatFlag, entry.RecCnt, entry.VATID, entry.CODE);
    }
}

VatErrorRepeatRecord errorMirrorEntry(int k)
{
    std::lock_guard<std::mutex> lock(mirrorMutex);
    return k >= 1 && k < kErrorMirrorSize ? errr[k] : VatErrorRepeatRecord{};
}

void resetErrorMirrorForTests()
{
    std::lock_guard<std::mutex> lock(mirrorMutex);
    errr.fill(VatErrorRepeatRecord{});
    loadedEntries = 0;
    resetRepeatFlagsOnLoad = 0;
}
