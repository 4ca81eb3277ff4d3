// Per-frypot counters: AWS_TABLE of canlog.db (in the working directory) and their in-memory
// mirror VatCounters. Every operation opens the file, runs its statements and closes it again,
// serialised by one store lock. Results: 1 done, 0 not done (callers only log).
// A file SQLite reports damaged (at the start check or in any operation) is moved aside as
// canlog.db.damaged, one copy kept, and a new seeded store takes its place.
#pragma once

#include <cstdint>

inline constexpr const char* kCanDbPath = "canlog.db";
inline constexpr int kCounterFrypots = 12; // frypot ids 1..12

// The in-memory mirror. Counts are by frypot id - 1; the two texts are those of the row read
// last, whatever its frypot (the last TPM text itself lives with the vat model: setLastTpmText).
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
