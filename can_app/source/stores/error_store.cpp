/*
 * Stores raised errors in a single SQLite table, giving each operation its own short-lived
 * connection. An operation takes the mutex, opens the file, runs its statements and closes the
 * file as it returns. Rows come back through one shared callback that fills an ErrorRecord, which
 * also carries the result of COUNT statements in its frypot id field. Reading by position relies
 * on ROWIDs without gaps, so a delete has to be followed by a vacuum before rows are read by
 * number again.
 */
#include "stores/error_store.h"

#include "common/log.h"
#include "stores/sql_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Serialises the operations; the path seam lives under it too.
std::mutex errorDbMutex;
std::string errorDbPath = kErrorDbPath;

// isErrorType1 searches this list from front to back, so the order of the codes does not matter to
// it.
constexpr uint16_t kType1Codes[] = {13, 16, 17, 18, 19, 25, 27, 28, 33, 36, 41, 46,
                                    51, 52, 53, 54, 55, 59, 61, 62, 65, 66, 67, 69};

void errorDbOpenFailed(const char* message)
{
    LOG_ERROR("Can't open database: %s", message);
    LOG_ERROR("Data base not opened due to some reasons");
}

void errorDbStatementFailed(const char* message, const char* statement)
{
    LOG_ERROR("IOT database->SQL error in aws : %s\nquery [%s]", message, statement);
}

// How one operation opens the file; the caller holds errorDbMutex.
SqlStoreOptions errorDbOptions()
{
    // The path pointer stays valid while a connection exists, because errorDbPath is changed only
    // under the mutex the operation holds. The 60000 ms let a statement wait up to a minute for a
    // file locked by another process, and other callers of the store wait with it.
    return SqlStoreOptions{errorDbPath.c_str(), 60000, nullptr, nullptr, errorDbOpenFailed, errorDbStatementFailed};
}

// Cuts a text that is too long and always ends it with a zero: a 10-byte field keeps at most 9
// characters.
void copyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

// The row handler of the reads: the two named columns go to their fields, any other column
// (frypotid, or the count of a COUNT statement) to the first one.
void errorRowCallback(const SqlRow& row, ErrorRecord& out)
{
    for (int i = 0; i < row.count; ++i) {
        const char* name = row.name(i);
        if (std::strcmp(name, "errorvalue") == 0) {
            copyText(out.errorValue, sizeof out.errorValue, row.value(i));
        } else if (std::strcmp(name, "errortype") == 0) {
            copyText(out.errorType, sizeof out.errorType, row.value(i));
        } else {
            // A COUNT result of 7 arrives here as the text "7" in frypotId, where getTableRowCount
            // and errorRecordExists convert it back to a number.
            copyText(out.frypotId, sizeof out.frypotId, row.value(i));
        }
    }
}

// Existence check of ERROR_TABLE: sets `missing` when the count is 0.
void tableCreatecallback(const SqlRow& row, bool& missing)
{
    if (row.count == 0) {
        logRaw("NULL");
        return;
    }
    if (std::atoi(row.value(0)) == 0) {
        LOG_INFO("table not exist");
        missing = true;
    }
}

// The statement of readErrorRecord; the caller holds errorDbMutex.
int readRow(SqlConnection& db, ErrorRecord& out, int rowNumber)
{
    // Cleared first so that a missing row, for which the callback does not run, gives length 0. A
    // row whose frypot id is empty reads as missing too.
    out = ErrorRecord{};
    db.exec("SELECT * FROM ERROR_TABLE WHERE ROWID=" + std::to_string(rowNumber) + ";",
            [&out](const SqlRow& row) { errorRowCallback(row, out); });
    return static_cast<int>(std::strlen(out.frypotId));
}

} // namespace

int errorDbAndTableCreate()
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    // Declared after the lock and so destroyed before it: the file is closed while the mutex is
    // still held. The other operations depend on the same order.
    SqlConnection db(errorDbOptions());
    if (!db.isOpen()) {
        return 0;
    }
    // Stays false when the query itself fails, so the table is created only after a count of 0 was
    // really read.
    bool missing = false;
    db.exec(std::string("SELECT COUNT(*) FROM sqlite_master where type='table' and name='") + kErrorTable + "'",
            [&missing](const SqlRow& row) { tableCreatecallback(row, missing); });
    if (missing) {
        // No column is an INTEGER PRIMARY KEY, so the ROWID is SQLite's own and VACUUM can close
        // the gaps a delete leaves.
        db.exec("CREATE TABLE ERROR_TABLE(frypotid varchar,errorvalue varchar,errortype varchar);");
    }
    return 1;
}

int insertErrorRecord(const char* frypotId, const char* errorValue, const char* errorType)
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    return db.isOpen() && db.execInTransaction("INSERT INTO ERROR_TABLE values(?,?,?);",
                                               {frypotId, errorValue, errorType})
               ? 1
               : 0;
}

int deleteErrorRecord(const char* frypotId, const char* errorValue)
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    return db.isOpen() && db.execInTransaction("DELETE FROM ERROR_TABLE WHERE frypotid=? AND errorvalue=?;",
                                               {frypotId, errorValue})
               ? 1
               : 0;
}

int getTableRowCount(const char* table)
{
    // A table name cannot be bound as a parameter, so only the one known name is accepted.
    if (table == nullptr || std::strcmp(table, kErrorTable) != 0) {
        LOG_ERROR("IOT database->no such table [%s]", table != nullptr ? table : "");
        return 0;
    }
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    ErrorRecord count{};
    if (db.isOpen()) {
        db.execInTransaction(std::string("SELECT COUNT() FROM ") + kErrorTable + ";", {},
                             [&count](const SqlRow& row) { errorRowCallback(row, count); });
    }
    // When the open or the query fails the text stays empty and converts to 0, so callers cannot
    // tell a failed read from an empty table.
    return std::max(0, std::atoi(count.frypotId));
}

int readErrorRecord(ErrorRecord& out, int rowNumber)
{
    out = ErrorRecord{};
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    return db.isOpen() ? readRow(db, out, rowNumber) : 0;
}

// The callback runs with errorDbMutex held, so it must not call another operation of this store:
// the mutex is not recursive and the call would block on itself.
int readErrorRecords(int count, const std::function<bool(const ErrorRecord& row)>& row)
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    int read = 0;
    bool reading = true;
    // One statement for all rows; a row number out of turn is a missing row, as for single reads.
    db.exec("SELECT ROWID AS rowNumber, * FROM ERROR_TABLE WHERE ROWID BETWEEN 1 AND " + std::to_string(count) +
                " ORDER BY ROWID;",
            [&](const SqlRow& found) {
                // With ROWIDs 1, 2 and 4 the third row arrives when 3 is expected, so the result
                // is 2. SQLite still delivers the remaining rows, and the cleared flag makes them
                // pass unused.
                if (!reading || found.count < 1 || std::atoi(found.value(0)) != read + 1) {
                    reading = false;
                    return;
                }
                ErrorRecord record{};
                // Leaves out the added rowNumber column, so the callback sees just the columns of
                // the table.
                errorRowCallback(SqlRow{found.count - 1, found.values + 1, found.names + 1}, record);
                if (record.frypotId[0] == '\0') {
                    reading = false;
                    return;
                }
                // Counted before the callback is asked, so the row on which it stops is part of
                // the result.
                ++read;
                reading = row(record);
            });
    return read;
}

bool errorRecordExists(const char* frypotId, const char* errorValue)
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    ErrorRecord count{};
    if (db.isOpen()) {
        db.execBound("SELECT COUNT(*) FROM ERROR_TABLE WHERE frypotid=? AND errorvalue=?;", {frypotId, errorValue},
                     [&count](const SqlRow& row) { errorRowCallback(row, count); });
    }
    // False also when the file could not be opened or the query failed.
    return std::atoi(count.frypotId) > 0;
}

int vacuumErrorDb()
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    SqlConnection db(errorDbOptions());
    // Runs through plain exec because SQLite refuses VACUUM inside a transaction.
    return db.isOpen() && db.exec("VACUUM") ? 1 : 0;
}

int isErrorType1(uint16_t code)
{
    return std::find(std::begin(kType1Codes), std::end(kType1Codes), code) != std::end(kType1Codes) ? 1 : 0;
}

void setErrorDbPathForTests(const std::string& path)
{
    std::lock_guard<std::mutex> lock(errorDbMutex);
    errorDbPath = path.empty() ? kErrorDbPath : path;
}
