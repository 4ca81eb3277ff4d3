// The fryer model's way to the counter store. Raised counts, TPM values and oil disposals are
// handed, in order, to the store worker (stores/store_worker.h); reads for an event are answered
// from memory: each frypot's row as the worker last read it back, with the changes still queued
// applied on top, so a read after a raise sees it. The calls never touch SQLite themselves while
// the worker runs; before it is started they run the store's operations at once, and a read then
// reads the row back from the file as readVatCounterRow does.
#pragma once

#include "stores/counter_store.h"

#include <cstdint>

// Start-up, after canlog_db_and_table_create and before the worker starts: every frypot's row.
void loadCounterRows();

// readVatCounterRow: the frypot's counts and texts for an event, also put into VatCounters.
VatCounterRow counterRowForEvent(int frypotId);
// raiseAwsTableCount: the count raised by one; the new count as far as it is known (0 for a
// frypot id outside 1..12 or an unknown column: nothing is then handed over).
int32_t raiseCounter(int frypotId, const char* column);
// updateAwsTable of last_tpm_value.
void storeLastTpm(int frypotId, const char* tpmText);
// resetCountsAfterDisposal: the five counts 0 and the disposal date, in memory at once.
void storeDisposal(int frypotId, std::int64_t disposeTime);

// Tests: forget the rows and any change not yet handed to the store.
void resetCounterRowsForTests();
