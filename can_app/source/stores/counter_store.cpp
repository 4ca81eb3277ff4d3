/*
 * Keeps the counts of each frypot in a SQLite table and mirrors them in memory. A database
 * operation takes canDbMutex, gets a connection of its own from withCanDb, runs its statements and
 * closes the connection again. Selected rows reach callers through the mirror: the row callback
 * fills it, and the reading method copies the values out. A raise therefore loads the row first,
 * counts up in the mirror and writes the new number back. When an operation meets a damaged file,
 * the file is moved aside and a freshly seeded one takes its place.
 */
#include "stores/counter_store.h"

#include "common/decimal.h"
#include "common/log.h"
#include "model/vat_status.h"
#include "stores/sql_store.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lock order: canDbMutex, then countersMutex and the last-TPM text lock (both leaves).
std::mutex canDbMutex;
// Guards vatCounters. It is held for short memory work and not across a statement, so copying the
// mirror does not wait for the disk.
std::mutex countersMutex;
VatCounters vatCounters{};

constexpr const char* kTable = "AWS_TABLE";
// The most name and value pairs that one updateAwsTable call may pass.
constexpr int kMaxPairs = 8;

// AWS_TABLE's columns in table order, with the default of a column added to an older table.
const std::vector<SqlColumn> kColumns = {
    {"fry_pot_id", "0"},           {"prev_dispose_date", "0"},      {"cook_completed_count", "0"},
    {"cook_canceled_count", "0"},  {"filter_completed_count", "0"}, {"filter_canceled_count", "0"},
    {"ato_completed_count", "0"},  {"last_tpm_value", "0"},
};

void canDbOpenFailed(const char* message)
{
    LOG_ERROR("Can't open database: %s", message);
    LOG_ERROR("Data base not opened due to some reasons");
}

void canDbStatementFailed(const char* message, const char* statement)
{
    LOG_ERROR("CAN database->SQL error in aws : %s\nquery [%s]", message, statement);
}

constexpr SqlStoreOptions kCanDbOptions{kCanDbPath,           60000, "PRAGMA cache_size=-2000;",
                                        "PRAGMA shrink_memory;", canDbOpenFailed, canDbStatementFailed};
constexpr const char* kDamagedCanDbPath = "canlog.db.damaged";

bool validFrypot(int id) { return id >= 1 && id <= kCounterFrypots; }

bool isColumn(const char* name)
{
    return sqlIsColumn(kColumns, name);
}

// The mirror's table of a count column; nullptr for any other name. Needs countersMutex.
int32_t* countTable(VatCounters& counters, const char* name)
{
    // Returns the start of a table with one entry per frypot, so callers index it with the id
    // minus 1.
    if (std::strcmp(name, "cook_completed_count") == 0) return counters.cookCompleted;
    if (std::strcmp(name, "cook_canceled_count") == 0) return counters.cookCanceled;
    if (std::strcmp(name, "filter_completed_count") == 0) return counters.filterCompleted;
    if (std::strcmp(name, "filter_canceled_count") == 0) return counters.filterCanceled;
    if (std::strcmp(name, "ato_completed_count") == 0) return counters.atoCompleted;
    return nullptr;
}

// Loads one row into the mirror, column by column; the frypot id comes first in the table.
void awsTableRowCallback(const SqlRow& row)
{
    std::lock_guard<std::mutex> lock(countersMutex);
    // Stays 0 until the id column has been seen, and validFrypot then refuses the counts. A row
    // with id 3 fills index 2 of each count table.
    int frypotId = 0;
    for (int i = 0; i < row.count; ++i) {
        const char* name = row.name(i);
        const char* value = row.value(i);
        if (std::strcmp(name, "fry_pot_id") == 0) {
            frypotId = decimalInt(value);
        } else if (std::strcmp(name, "prev_dispose_date") == 0) {
            // There is one date text for all frypots, not one each: it belongs to the row that was
            // loaded last.
            std::snprintf(vatCounters.prevDisposeDateText, sizeof vatCounters.prevDisposeDateText, "%s", value);
        } else if (std::strcmp(name, "last_tpm_value") == 0) {
            setLastTpmText(value);
        } else if (int32_t* counts = countTable(vatCounters, name); counts != nullptr && validFrypot(frypotId)) {
            counts[frypotId - 1] = decimalInt(value);
        }
    }
}

// Existence check: sets `missing` when the count is 0.
void tableCreatecallback(const SqlRow& row, bool& missing)
{
    if (row.count == 0) {
        logRaw("NULL");
        return;
    }
    for (int i = 0; i < row.count; ++i) {
        // The name must match the column title of the query in createOrMigrate, which has no
        // alias.
        if (std::strcmp(row.name(i), "COUNT(*)") == 0 && std::atoi(row.value(i)) == 0) {
            LOG_INFO("table not exist");
            missing = true;
        }
    }
    sqlPrintRow(row);
}

// The statements of one operation; the caller holds canDbMutex.
bool selectRows(SqlConnection& db, const char* name, const char* value)
{
    // A column name cannot be bound as a parameter and becomes part of the SQL text, so it has to
    // be one of kColumns. The value is bound to the question mark instead.
    if (!isColumn(name) || value == nullptr) {
        LOG_ERROR("CAN database->no such column [%s]", name != nullptr ? name : "");
        return false;
    }
    return db.execInTransaction(std::string("SELECT *from ") + kTable + " where " + name + "=?", {value},
                                awsTableRowCallback);
}

bool selectFrypot(SqlConnection& db, int frypotId)
{
    return selectRows(db, "fry_pot_id", std::to_string(frypotId).c_str());
}

bool updateRow(SqlConnection& db, int frypotId, const std::vector<const char*>& names,
               const std::vector<std::string>& values)
{
    std::string sql = std::string("UPDATE ") + kTable + " set ";
    // A refused column ends the update here, before a statement has run.
    if (!sqlAppendAssignments(sql, kColumns, names, "CAN database"))
        return false;
    sql.pop_back();
    // The id is an int printed as digits, so it can stand in the text; the new values are bound.
    sql += "where fry_pot_id=" + std::to_string(frypotId);
    return db.execInTransaction(sql, values, sqlPrintRow);
}

void createAndSeedTable(SqlConnection& db)
{
    std::string create = std::string("CREATE TABLE ") + kTable + "(";
    std::string columns;
    for (const SqlColumn& column : kColumns) {
        // Both lists end in a comma after the loop. In the CREATE text that comma is turned into
        // the closing bracket, in the column list it is dropped.
        create += column.name + " varchar,";
        columns += column.name + ",";
    }
    create.back() = ')';
    create += ";";
    columns.pop_back();
    db.exec(create, sqlPrintRow);
    const std::int64_t now = std::time(nullptr);
    for (int id = 1; id <= kCounterFrypots; ++id) {
        char values[96];
        // The values follow the order of kColumns: the id, the present time as disposal date, five
        // counts of 0 and the TPM text. Even the longest 64-bit time fits into the 96 bytes.
        std::snprintf(values, sizeof values, "VALUES('%d','%" PRId64 "','0','0','0','0','0','0.0')", id, now);
        db.execInTransaction(std::string("INSERT INTO ") + kTable + " (" + columns + ") " + values, {},
                             sqlPrintRow);
    }
}

// Creates and seeds the table when it is missing, then adds missing columns.
void createOrMigrate(SqlConnection& db)
{
    // Starts false so that a table is created only after a definite count of 0; a query that fails
    // and delivers no row does not lead to a CREATE.
    bool missing = false;
    db.exec(std::string("SELECT COUNT(*) FROM sqlite_master where type='table' and name='") + kTable + "'",
            [&missing](const SqlRow& row) { tableCreatecallback(row, missing); });
    if (missing) {
        createAndSeedTable(db);
    } else {
        LOG_INFO("table already exist");
    }
    // Runs in both cases. A table just created from kColumns has them all already, while an older
    // one gains what it lacks.
    sqlAddMissingColumns(db, kTable, kColumns, sqlTableColumns(db, kTable), "VARCHAR");
}

// The counts of a damaged file are lost either way; the file is kept for a look, and counting
// goes on in a new store. The caller holds canDbMutex and no connection is open.
void replaceDamagedCanDb()
{
    // If the move fails, the damaged file stays where it is and no new store is made, so nothing
    // is created on top of it.
    if (!sqlMoveDamagedFile(kCanDbPath, kDamagedCanDbPath)) {
        LOG_ERROR("canlog.db is damaged and cannot be moved aside: %s", std::strerror(errno));
        return;
    }
    LOG_ERROR("canlog.db is damaged: moved aside as %s, a new one is created", kDamagedCanDbPath);
    // Opened directly and not through withCanDb, so damage reported on this connection cannot
    // start another replacement from within this one.
    SqlConnection db(kCanDbOptions);
    if (db.isOpen())
        createOrMigrate(db);
}

// Runs one operation on a connection of its own; the caller holds canDbMutex. When SQLite
// reports the file damaged, it is replaced once the connection is closed.
template <typename Operation>
auto withCanDb(Operation operation)
{
    bool damaged = false;
    // The inner lambda is there for its scope: db is destroyed when it returns, and only then may
    // the file be moved. The damage mark has to be read before that. The operation is not run
    // again on the new file, so the caller gets the result from the damaged one.
    auto result = [&] {
        SqlConnection db(kCanDbOptions);
        auto value = operation(db);
        damaged = db.sawDamage();
        return value;
    }();
    if (damaged)
        replaceDamagedCanDb();
    return result;
}

} // namespace

int canlog_db_and_table_create()
{
    std::lock_guard<std::mutex> lock(canDbMutex);
    return withCanDb([](SqlConnection& db) {
        if (!db.isOpen())
            return 0;
        // A damaged file is replaced (with a new, seeded table) once this connection is closed.
        if (db.quickCheck())
            createOrMigrate(db);
        // Tells that the file could be opened, also when the check failed and a replacement
        // follows.
        return 1;
    });
}

int vacuumCanDb()
{
    std::lock_guard<std::mutex> lock(canDbMutex);
    // SQLite refuses VACUUM inside a transaction, hence exec and not execInTransaction.
    return withCanDb([](SqlConnection& db) { return db.isOpen() && db.exec("VACUUM", sqlPrintRow) ? 1 : 0; });
}

void DbClose()
{
    LOG_INFO("CLOSING the can database before reboot ");
    // Connections live only inside an operation: holding the lock once means none is open.
    std::lock_guard<std::mutex> lock(canDbMutex);
}

void closeCanDb() { DbClose(); }

int updateAwsTable(int frypotId, int count, ...)
{
    std::vector<const char*> names;
    std::vector<std::string> values;
    va_list args;
    va_start(args, count);
    // The arguments are collected into vectors before the lock is taken, and va_end follows at
    // once so that the refused path passes it too.
    bool taken = sqlTakePairs(count, kMaxPairs, args, names, values);
    va_end(args);
    if (!taken) {
        LOG_ERROR("CAN database->bad column count [%d]", count);
        return 0;
    }
    std::lock_guard<std::mutex> lock(canDbMutex);
    return withCanDb(
        [&](SqlConnection& db) { return db.isOpen() && updateRow(db, frypotId, names, values) ? 1 : 0; });
}

// The two unnamed numbers are ignored. The rows found go into the mirror, and the return value
// tells only whether the select ran.
int selectAwsTable(int, int, const char* name, const char* value)
{
    std::lock_guard<std::mutex> lock(canDbMutex);
    return withCanDb([&](SqlConnection& db) { return db.isOpen() && selectRows(db, name, value) ? 1 : 0; });
}

VatCounterRow readVatCounterRow(int frypotId)
{
    // Held from the select to the end of the copy, since another select in between could put a
    // different frypot's date into the shared text.
    std::lock_guard<std::mutex> lock(canDbMutex);
    // The result is not used: after a failed select the copy below holds what the mirror had
    // before.
    withCanDb([&](SqlConnection& db) { return selectFrypot(db, frypotId); });
    VatCounterRow row{};
    {
        std::lock_guard<std::mutex> counters(countersMutex);
        // For an id out of range the counts stay 0, while the two texts are still copied.
        if (validFrypot(frypotId)) {
            const int i = frypotId - 1;
            row.cookCompleted = vatCounters.cookCompleted[i];
            row.cookCanceled = vatCounters.cookCanceled[i];
            row.filterCompleted = vatCounters.filterCompleted[i];
            row.filterCanceled = vatCounters.filterCanceled[i];
            row.atoCompleted = vatCounters.atoCompleted[i];
        }
        std::memcpy(row.prevDisposeDateText, vatCounters.prevDisposeDateText, sizeof row.prevDisposeDateText);
    }
    // Comes after the block so that countersMutex is released before the text's own lock is taken;
    // the two are not nested here.
    copyLastTpmText(row.lastTpmText, sizeof row.lastTpmText);
    return row;
}

int32_t raiseAwsTableCount(int frypotId, const char* column)
{
    if (!validFrypot(frypotId) || column == nullptr) {
        return 0;
    }
    // An empty set of counters that serves only to check the column name, so neither lock is
    // needed for a wrong one.
    VatCounters probe{};
    if (countTable(probe, column) == nullptr) {
        LOG_ERROR("CAN database->no such count [%s]", column);
        return 0;
    }
    std::lock_guard<std::mutex> lock(canDbMutex);
    return withCanDb([&](SqlConnection& db) -> int32_t {
        // Raising the mirror without the stored count would write it over the real one.
        if (!selectFrypot(db, frypotId)) {
            LOG_ERROR("CAN database->%s of frypot %d not raised: its row could not be read", column, frypotId);
            return 0;
        }
        int32_t value;
        {
            std::lock_guard<std::mutex> counters(countersMutex);
            // The select above has just put the stored count here: a stored "41" is loaded as 41,
            // raised to 42 and written back as "42". The pointer cannot be null, as the probe
            // accepted the same name.
            int32_t& count = countTable(vatCounters, column)[frypotId - 1];
            value = count < INT32_MAX ? ++count : count; // held at the top, never wrapped
        }
        updateRow(db, frypotId, {column}, {std::to_string(value)});
        return value;
    });
}

int resetCountsAfterDisposal(int frypotId, std::int64_t disposeTime)
{
    if (!validFrypot(frypotId)) {
        return 0;
    }
    const std::string date = std::to_string(disposeTime);
    // Taken before the mirror is cleared, so no select of this store can load the old counts back
    // between the clearing and the update.
    std::lock_guard<std::mutex> lock(canDbMutex);
    {
        std::lock_guard<std::mutex> counters(countersMutex);
        const int i = frypotId - 1;
        vatCounters.cookCompleted[i] = 0;
        vatCounters.cookCanceled[i] = 0;
        vatCounters.filterCompleted[i] = 0;
        vatCounters.filterCanceled[i] = 0;
        vatCounters.atoCompleted[i] = 0;
        std::snprintf(vatCounters.prevDisposeDateText, sizeof vatCounters.prevDisposeDateText, "%s", date.c_str());
    }
    return withCanDb([&](SqlConnection& db) {
        // One statement sets all six columns, so the stored counts and the date change together.
        // Names and values are matched by position, which puts the date last in both lists.
        return db.isOpen() && updateRow(db, frypotId,
                                        {"cook_completed_count", "cook_canceled_count", "filter_completed_count",
                                         "filter_canceled_count", "ato_completed_count", "prev_dispose_date"},
                                        {"0", "0", "0", "0", "0", date})
                   ? 1
                   : 0;
    });
}

VatCounters copyVatCounters()
{
    // The whole structure is copied under the lock, so a caller does not see a row that is half
    // loaded.
    std::lock_guard<std::mutex> counters(countersMutex);
    return vatCounters;
}

void resetVatCountersForTests()
{
    // Waits for a running operation to finish and keeps the lock order. Only the mirror is
    // cleared; the table keeps its rows.
    std::lock_guard<std::mutex> lock(canDbMutex);
    std::lock_guard<std::mutex> counters(countersMutex);
    vatCounters = VatCounters{};
}
