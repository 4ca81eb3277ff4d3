// Per-frypot counters: AWS_TABLE of canlog.db (in the working directory) and their in-memory
// mirror VatCounters. Every operation opens the file, runs its statements and closes it again,
// serialised by one store lock. Results: 1 done, 0 not done (callers only log).
// A file SQLite reports damaged (at the start check or in any operation) is moved aside as
// canlog.db.damaged, one copy kept, and a new seeded store takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kCanDbPath = "canlog.db";
inline constexpr int kCounterFrypots = 12; // frypot ids 1..12

// The in-memory mirror. Counts are by frypot id - 1; the two texts are those of the row read
// last, whatever its frypot (the last TPM text has its own: setLastTpmText).
// The last TPM text shared with the cooking and disposal events (leaf lock): read from the
// counter rows, written by the vat model's TPM reports.
void setLastTpmText(const char* text);
void copyLastTpmText(char* out, size_t size);

struct VatCounters {
    int32_t cookCompleted[kCounterFrypots];
    int32_t cookCanceled[kCounterFrypots];
    int32_t filterCompleted[kCounterFrypots];
    int32_t filterCanceled[kCounterFrypots];
    int32_t atoCompleted[kCounterFrypots];
    char prevDisposeDateText[20];
};

// Start-up: creates and seeds AWS_TABLE when missing, then adds missing columns.
int canlog_db_and_table_create();
int vacuumCanDb();
// Before a requested restart: waits for an operation in flight; no connection stays open.
void DbClose();
void closeCanDb(); // the same as DbClose

// count is twice the number of pairs (at most 8): count / 2 column names (of AWS_TABLE), then
// as many value texts. One update of those columns of the frypot's row, values bound.
int updateAwsTable(int frypotId, int count, ...);
// Reads the rows where `name` (a column of AWS_TABLE) equals `value` into VatCounters.
// frypotId and count are not used; callers pass "fry_pot_id" and the id as decimal text.
int selectAwsTable(int frypotId, int count, const char* name, const char* value);

// One whole-frypot view for an event: reads the frypot's row into VatCounters and copies the
// mirror out under the same store lock, so no other read can slip in between.
struct VatCounterRow {
    int32_t cookCompleted;
    int32_t cookCanceled;
    int32_t filterCompleted;
    int32_t filterCanceled;
    int32_t atoCompleted;
    char prevDisposeDateText[20];
    char lastTpmText[20];
};
VatCounterRow readVatCounterRow(int frypotId);

// Raises one count column ("cook_completed_count", "cook_canceled_count",
// "filter_completed_count", "filter_canceled_count" or "ato_completed_count") of the frypot by
// one: the row is read back, raised and written under one store lock, so concurrent raises are
// never lost. Returns the new count; 0 when nothing was raised (a frypot id outside 1..12, an
// unknown column, or a row that could not be read: nothing is then written).
int32_t raiseAwsTableCount(int frypotId, const char* column);

// A completed oil disposal: the five counts become 0 and prev_dispose_date `disposeTime`,
// in one update and in memory.
int resetCountsAfterDisposal(int frypotId, std::int64_t disposeTime);

VatCounters copyVatCounters();
void resetVatCountersForTests();

// One frypot's row as the file holds it, for the store worker (stores/counter_queue.h).
inline constexpr int kCountColumns = 5;
// The count columns, in the order of StoredCounterRow::counts.
extern const char* const kCountColumnNames[kCountColumns];
struct StoredCounterRow {
    int32_t counts[kCountColumns];
    char prevDisposeDate[20];
    char lastTpm[20];
};
// The index of a count column in StoredCounterRow::counts, -1 for any other name.
int countColumnIndex(const char* column);
// A count raised by one: held at the top, never wrapped.
inline int32_t raisedCount(int32_t count)
{
    return count < INT32_MAX ? count + 1 : count;
}

// The store worker's operations. They leave VatCounters alone; each reads the frypot's row back
// on its own connection and gives true when `row` holds it afterwards. A raise that cannot read
// the row first writes nothing (and gives false).
bool readStoredRow(int frypotId, StoredCounterRow& row);
bool raiseStoredCount(int frypotId, int countIndex, StoredCounterRow& row);
bool writeStoredTexts(int frypotId, const std::vector<const char*>& names, const std::vector<std::string>& values,
                      StoredCounterRow& row);
// The columns a completed disposal writes, and their values.
std::vector<const char*> disposalColumns();
std::vector<std::string> disposalValues(const std::string& date);

// VatCounters as reading that row back leaves it: the frypot's counts and both texts.
void putRowIntoVatCounters(int frypotId, const StoredCounterRow& row);
// VatCounters after a completed disposal: the frypot's five counts 0 and the disposal date.
void putDisposalIntoVatCounters(int frypotId, const char* date);
