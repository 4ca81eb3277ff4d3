// Error store: ERROR_TABLE of /opt/pellor/can_app/error.db, three varchar columns (frypotid,
// errorvalue, errortype). Every operation takes errorDbMutex, opens the file, runs its statements
// and closes the file again before releasing the lock. Values are bound, never pasted into SQL.
// Rows are read by ROWID as 1..n; every delete is followed by a VACUUM, which renumbers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kErrorDbPath = "/opt/pellor/can_app/error.db";
inline constexpr const char* kErrorTable = "ERROR_TABLE";

// One row as read back; the texts are cut to the sizes the mirror and read buffers have.
struct ErrorRecord {
    char frypotId[20];
    char errorValue[10];
    char errorType[10];
};

// Start-up: creates ERROR_TABLE when missing ("table not exist"). 1 when the file opened.
int errorDbAndTableCreate();
// 1 done, 0 not (the failure is logged).
int insertErrorRecord(const char* frypotId, const char* errorValue, const char* errorType);
// Deletes every row with that frypot id and code.
int deleteErrorRecord(const char* frypotId, const char* errorValue);
// Rows of `table` (only the store's own kErrorTable); 0 when nothing could be read.
int getTableRowCount(const char* table);
// Row `rowNumber` (ROWID) into `out`; the length of its frypot-id text, 0 when there is no such row.
int readErrorRecord(ErrorRecord& out, int rowNumber);
// Rows 1..count, one readErrorRecord each but on one connection (a reload reads every row):
// `row` gets each row in turn and returns false to stop. The number of rows read; it stops at
// the first row that is missing.
int readErrorRecords(int count, const std::function<bool(const ErrorRecord& row)>& row);
// True when a row with that frypot id and code exists (for rows the mirror has no room for).
bool errorRecordExists(const char* frypotId, const char* errorValue);
int vacuumErrorDb();

// Type 1 for the codes of the fryer's type-1 list, 0 for every other code.
int isErrorType1(uint16_t code);

// Test seam: the file the store opens; an empty path restores kErrorDbPath.
void setErrorDbPathForTests(const std::string& path);
