#include "stores/counter_queue.h"

#include "common/log.h"
#include "stores/store_worker.h"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace {

// A change (or a read back) handed to the store worker and not yet run.
struct CounterChange {
    enum class Kind { ReadBack, Raise, LastTpm, Disposal } kind;
    int frypotId;
    int countIndex;   // Raise
    std::string text; // LastTpm: the value; Disposal: the date
};

struct KnownRow {
    StoredCounterRow row;
    bool known;
};

// A leaf lock: nothing else is taken while it is held.
std::mutex viewMutex;
std::array<KnownRow, kCounterFrypots> stored{}; // as the worker last read each row back
std::deque<CounterChange> queued;               // handed over, not yet run; oldest first

bool validFrypot(int id) { return id >= 1 && id <= kCounterFrypots; }

void applyChange(const CounterChange& change, StoredCounterRow& row)
{
    switch (change.kind) {
    case CounterChange::Kind::ReadBack:
        break;
    case CounterChange::Kind::Raise:
        row.counts[change.countIndex] = raisedCount(row.counts[change.countIndex]);
        break;
    case CounterChange::Kind::LastTpm:
        std::snprintf(row.lastTpm, sizeof row.lastTpm, "%s", change.text.c_str());
        break;
    case CounterChange::Kind::Disposal:
        for (int32_t& count : row.counts)
            count = 0;
        std::snprintf(row.prevDisposeDate, sizeof row.prevDisposeDate, "%s", change.text.c_str());
        break;
    }
}

// The frypot's row as it will be once everything handed over has run. Needs viewMutex.
StoredCounterRow viewLocked(int frypotId)
{
    StoredCounterRow row = stored[frypotId - 1].row;
    for (const CounterChange& change : queued) {
        if (change.frypotId == frypotId)
            applyChange(change, row);
    }
    return row;
}

// The worker's job for the oldest change: it runs on the file, then the row read back replaces
// the stored one and the change leaves the queue, in one step for the readers.
void runOldestChange()
{
    CounterChange change;
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        if (queued.empty())
            return;
        change = queued.front();
    }
    StoredCounterRow row{};
    bool known = false;
    switch (change.kind) {
    case CounterChange::Kind::ReadBack:
        known = readStoredRow(change.frypotId, row);
        break;
    case CounterChange::Kind::Raise:
        known = raiseStoredCount(change.frypotId, change.countIndex, row);
        break;
    case CounterChange::Kind::LastTpm:
        known = writeStoredTexts(change.frypotId, {"last_tpm_value"}, {change.text}, row);
        break;
    case CounterChange::Kind::Disposal:
        known = writeStoredTexts(change.frypotId, disposalColumns(), disposalValues(change.text), row);
        break;
    }
    std::lock_guard<std::mutex> lock(viewMutex);
    if (known)
        stored[change.frypotId - 1] = {row, true};
    queued.pop_front();
}

// Queues the change and hands its job to the worker (without one, it runs at once).
void handOver(CounterChange change)
{
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        queued.push_back(std::move(change));
    }
    storeWorkerPost(runOldestChange);
}

} // namespace

void loadCounterRows()
{
    for (int id = 1; id <= kCounterFrypots; ++id) {
        StoredCounterRow row{};
        const bool known = readStoredRow(id, row);
        std::lock_guard<std::mutex> lock(viewMutex);
        stored[id - 1] = {row, known};
    }
}

VatCounterRow counterRowForEvent(int frypotId)
{
    if (!validFrypot(frypotId))
        return readVatCounterRow(frypotId);
    bool readBack = !storeWorkerRunning();
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        // With the worker the row is read back only when it is not known yet (the start-up read
        // failed); meanwhile the event has what memory holds.
        readBack = readBack || !stored[frypotId - 1].known;
    }
    if (readBack)
        handOver({CounterChange::Kind::ReadBack, frypotId, 0, {}});
    StoredCounterRow row;
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        row = viewLocked(frypotId);
    }
    putRowIntoVatCounters(frypotId, row);
    VatCounterRow out{};
    out.cookCompleted = row.counts[0];
    out.cookCanceled = row.counts[1];
    out.filterCompleted = row.counts[2];
    out.filterCanceled = row.counts[3];
    out.atoCompleted = row.counts[4];
    std::snprintf(out.prevDisposeDateText, sizeof out.prevDisposeDateText, "%s", row.prevDisposeDate);
    std::snprintf(out.lastTpmText, sizeof out.lastTpmText, "%s", row.lastTpm);
    return out;
}

int32_t raiseCounter(int frypotId, const char* column)
{
    const int index = countColumnIndex(column);
    if (!validFrypot(frypotId) || index < 0) {
        if (column != nullptr && index < 0)
            LOG_ERROR("CAN database->no such count [%s]", column);
        return 0;
    }
    handOver({CounterChange::Kind::Raise, frypotId, index, {}});
    StoredCounterRow row;
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        row = viewLocked(frypotId);
    }
    putRowIntoVatCounters(frypotId, row);
    return row.counts[index];
}

void storeLastTpm(int frypotId, const char* tpmText)
{
    if (validFrypot(frypotId) && tpmText != nullptr)
        handOver({CounterChange::Kind::LastTpm, frypotId, 0, tpmText});
}

void storeDisposal(int frypotId, std::int64_t disposeTime)
{
    if (!validFrypot(frypotId))
        return;
    const std::string date = std::to_string(disposeTime);
    putDisposalIntoVatCounters(frypotId, date.c_str());
    handOver({CounterChange::Kind::Disposal, frypotId, 0, date});
}

void resetCounterRowsForTests()
{
    storeWorkerFlush();
    std::lock_guard<std::mutex> lock(viewMutex);
    stored.fill(KnownRow{});
    queued.clear();
}
