// The offline store log.db: events waiting for the cloud, failed job statuses and
// error-clear events. Every operation opens the file, works and closes it again.
#pragma once

#include <cstddef>

enum class StoreTable { AWS_TABLE, FT_JSON_TABLE, ERROR_TABLE, ERROR_CLEAR_TABLE };

constexpr long storeSizeLimitMiB = 15;
constexpr int sizePurgeRows = 5243;
constexpr long ageLimitSeconds = 2592000; // 30 days
constexpr size_t sqlBufferSize = 112640;

// Results of the last readDb, read by the caller after the operation has returned.
extern int length;
extern char dbColumn2Data[1000];
extern int dbColumn2Len;

int isTableCorrupted();
void tableCreate();
// True when stored. An event (AWS_TABLE) the store refuses now waits in memory and goes in,
// in its order, before the next insert or at the next retry.
bool storeintodb(const char* text, const char* secondValue, StoreTable table);
// The waiting events into the store; true when none is left waiting. The drain calls it each pass.
bool retryPendingEvents();
size_t pendingEventCount();
void resetPendingEventsForTests();
// The oldest row: MSG into buffer (cut to size - 1), topic_name into dbColumn2Data; 0 when the
// table is empty, -1 when it could not be read.
int readDb(char* buffer, int size, StoreTable table);
void deleteFirstRow(StoreTable table);
int Get_Rec_Cnt(StoreTable table);
void removeOlderRecords();
void runVacuum();

// Start-up check: a store SQLite finds damaged is moved aside as log.db.damaged, so that
// tableCreate makes a new one. Any operation that meets damage later does the same at once.
void recoverDamagedStore();
