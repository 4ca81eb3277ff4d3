/*
 * Keeps upgrade state in a single-row SQLite table and opens a fresh connection for each
 * operation. Reads, updates, the vacuum and the table set-up all pass through underUpgradeSem,
 * which holds stateMutex shared, then takes the named semaphore, then opens the file.
 * upgradeSemaphoreAndDBInit must come first, since without a handle an operation returns 0. The
 * list in upgradeColumns drives the table's creation, its seeding, the adding of missing columns
 * and the check of names in updates.
 */
#include "stores/upgrade_store.h"

#include "common/log.h"
#include "common/process_exit.h"
#include "stores/sql_store.h"
#include "stores/upgrade_semaphore.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// Equal to the number of columns, 9 kinds × 4 + 4 state columns = 40, so one call can set each
// column once.
constexpr unsigned kMaxPairs = 40;

// Guards the handle and the names against the close: operations hold it shared (the semaphore
// is what serialises them), init, close and the test seams exclusively.
std::shared_mutex stateMutex;
// Null before the init and after a close, which turns operations into no-ops.
sem_t* upgradeDbSem = nullptr;
std::string dbPath = kUpgradeDbPath;
std::string semName = kUpgradeSemName;

// file_info_table's columns in table order: four file columns per kind, then the state columns.
const std::vector<SqlColumn>& upgradeColumns()
{
    // Built once, on first use; later calls share the same list.
    static const std::vector<SqlColumn> columns = [] {
        std::vector<SqlColumn> list;
        for (const char* kind : {"tz7700", "menu", "sib", "vib", "fib", "uib", "oqs", "ocd", "controller"}) {
            for (const char* suffix : {"_file_name", "_sender_mail", "_request_id", "_file_key"}) {
                // The kind and the suffix are joined, for example "menu" and "_file_key" to
                // menu_file_key.
                list.push_back({std::string(kind) + suffix, "NA"});
            }
        }
        for (const char* state :
             {"file_transfer_state", "file_sw_failed_state", "file_menu_failed_state", "software_version_tag"}) {
            list.push_back({state, "0"});
        }
        return list;
    }();
    return columns;
}

void openUpgradeSqlDBFailed(const char* message)
{
    std::fprintf(stderr, "Can't open database: %s\n", message);
    std::fflush(stderr);
    LOG_ERROR("Data base not opened due to some reasons");
}

void upgradeCallSqlFailed(const char* message, const char* statement)
{
    std::fprintf(stderr, "CAN upgradedb->SQL error in aws : %s\nquery [%s]\n", message, statement);
    std::fflush(stderr);
}

// One operation: semaphore, open, statements, close, release. The body gives true when done.
template <typename Body>
int underUpgradeSem(Body&& body)
{
    std::shared_lock<std::shared_mutex> state(stateMutex);
    if (upgradeDbSem == nullptr) {
        return 0;
    }
    UpgradeSemHold hold(upgradeDbSem);
    // The options only point into dbPath; the shared lock held above keeps that string unchanged
    // until the connection is gone.
    const SqlStoreOptions options{dbPath.c_str(), 60000,          nullptr, nullptr, openUpgradeSqlDBFailed,
                                  upgradeCallSqlFailed};
    // Declared after the hold, so it is destroyed first: the file is closed before the semaphore
    // is given back.
    SqlConnection db(options);
    return db.isOpen() && body(db) ? 1 : 0;
}

// Builds one INSERT that names every column with its default, such as 'NA' or '0'. The values can
// be pasted in because they are this file's own constants and contain no quotes.
std::string seedStatement()
{
    std::string names;
    std::string values;
    for (const SqlColumn& column : upgradeColumns()) {
        names += column.name + ",";
        values += "'" + column.addedValue + "',";
    }
    // Drops the comma left after the last name; the next line does the same for the values.
    names.pop_back();
    values.pop_back();
    return std::string("INSERT INTO ") + kUpgradeTable + " (" + names + ") VALUES(" + values + ");";
}

void createAndSeedTable(SqlConnection& db)
{
    std::string create = std::string("CREATE TABLE ") + kUpgradeTable + "(";
    for (const SqlColumn& column : upgradeColumns()) {
        create += column.name + " varchar,";
    }
    // Turns the comma after the last column into the closing bracket.
    create.back() = ')';
    create += ";";
    db.exec(create, sqlPrintRow);
    db.execInTransaction(seedStatement(), {}, sqlPrintRow);
}

// A run ended between the creation and the seeding leaves a table without its row, where no
// update would ever stick: give it the row.
void seedEmptyTable(SqlConnection& db)
{
    // Stays false when the count query fails, so a failed read never adds a second row.
    bool empty = false;
    db.exec(std::string("SELECT COUNT(*) FROM ") + kUpgradeTable + ";",
            [&empty](const SqlRow& row) { empty = row.count > 0 && std::atoi(row.value(0)) == 0; });
    if (empty) {
        db.execInTransaction(seedStatement(), {}, sqlPrintRow);
    }
}

// Checks the table and the column names before the semaphore is taken, so a bad call costs no wait
// and does not open the file. The UPDATE has no WHERE clause because the table holds one row.
bool updateColumns(const char* table, const std::vector<const char*>& names, const std::vector<std::string>& values)
{
    if (table == nullptr || std::strcmp(table, kUpgradeTable) != 0) {
        LOG_ERROR("upgradedb->no such table [%s]", table != nullptr ? table : "");
        return false;
    }
    std::string sql = std::string("UPDATE ") + kUpgradeTable + " set ";
    if (!sqlAppendAssignments(sql, upgradeColumns(), names, "upgradedb"))
        return false;
    // Replaces the comma after the last "name=?" with the end of the statement.
    sql.back() = ';';
    return underUpgradeSem([&](SqlConnection& db) { return db.execInTransaction(sql, values, sqlPrintRow); }) == 1;
}

// Reads the decimal value of one state column of the row into out.
int readColumnByte(const char* column, uint8_t& out)
{
    return underUpgradeSem([&](SqlConnection& db) {
        bool read = false;
        uint8_t value = 0;
        db.execInTransaction(std::string("SELECT ") + column + " from " + kUpgradeTable + ";", {},
                             [&](const SqlRow& row) {
                                 if (row.count > 0) {
                                     value = static_cast<uint8_t>(std::atoi(row.value(0)));
                                     read = true;
                                 }
                             });
        // out is written only after a row was read, so the caller's earlier value survives a
        // failure.
        if (read) {
            out = value;
        }
        return read;
    });
}

// The caller must hold stateMutex exclusively, so that no operation is still using the handle.
void closeHandle()
{
    if (upgradeDbSem != nullptr) {
        sem_close(upgradeDbSem);
        upgradeDbSem = nullptr;
    }
}

} // namespace

int upgradeSemaphoreAndDBInit()
{
    std::string name;
    {
        // The name is copied so that the lock is not held during the open and the repair, which
        // can take minutes on a stuck semaphore.
        std::shared_lock<std::shared_mutex> state(stateMutex);
        name = semName;
    }
    sem_t* sem = openUpgradeSemaphore(name.c_str());
    // The repair comes before the handle is stored: an operation started on a stuck semaphore
    // would block without a time limit.
    if (!repairUpgradeSemaphore(sem)) {
        LOG_ERROR("Sem unlock failed, cloudagent app will restart");
        processExit(-1);
    }
    {
        std::unique_lock<std::shared_mutex> state(stateMutex);
        closeHandle();
        upgradeDbSem = sem;
    }
    // Called after the exclusive lock is released, because it takes the same mutex shared and
    // would otherwise deadlock.
    return upgardeTableCreate();
}

int upgardeTableCreate()
{
    return underUpgradeSem([](SqlConnection& db) {
        // Set only when the query really counts 0; if the query fails, no CREATE is tried.
        bool missing = false;
        db.exec(std::string("SELECT COUNT(*) FROM sqlite_master where type='table' and name='") + kUpgradeTable + "'",
                [&missing](const SqlRow& row) {
                    if (row.count == 0) {
                        logRaw("NULL");
                        return;
                    }
                    if (std::atoi(row.value(0)) == 0) {
                        logRaw("table not exist");
                        missing = true;
                    }
                    sqlPrintRow(row);
                });
        if (missing) {
            createAndSeedTable(db);
        } else {
            LOG_INFO("table already exist");
        }
        sqlAddMissingColumns(db, kUpgradeTable, upgradeColumns(), sqlTableColumns(db, kUpgradeTable), "varchar");
        // Comes after the missing columns are added, since the seed INSERT names all of them and
        // would fail on an older table.
        seedEmptyTable(db);
        return true;
    });
}

int runUpgradeDbVacuum()
{
    // Run through plain exec because SQLite refuses VACUUM inside a transaction.
    return underUpgradeSem([](SqlConnection& db) { return db.exec("VACUUM", sqlPrintRow); });
}

int updateUpgradeColumn(const char* table, unsigned count, ...)
{
    std::vector<const char*> names;
    std::vector<std::string> values;
    va_list args;
    va_start(args, count);
    // With count 4 the arguments are name, name, value, value, giving two pairs.
    bool taken = sqlTakePairs(static_cast<long>(count), kMaxPairs, args, names, values);
    va_end(args);
    if (!taken) {
        LOG_ERROR("upgradedb->bad column count [%u]", count);
        return 0;
    }
    return updateColumns(table, names, values) ? 1 : 0;
}

int updateUpgradeColumn(const char* column, const char* value)
{
    // Tested first because a std::string must not be built from a null pointer.
    if (value == nullptr) {
        return 0;
    }
    return updateColumns(kUpgradeTable, {column}, {value}) ? 1 : 0;
}

int readFileFailedState(uint8_t& out, int which)
{
    if (which == 0) {
        return readColumnByte("file_menu_failed_state", out);
    }
    if (which == 1) {
        return readColumnByte("file_sw_failed_state", out);
    }
    return 0;
}

int readSoftwareVersionTag(uint8_t& out)
{
    return readColumnByte("software_version_tag", out);
}

void closeUpgradeDb()
{
    LOG_INFO("CLOSING UPGRADEDB.. ");
    // Connections live only inside an operation: holding the semaphore once means none is open.
    std::shared_lock<std::shared_mutex> state(stateMutex);
    if (upgradeDbSem != nullptr) {
        // Taken and released at once: getting it proves that the operation in flight has ended.
        UpgradeSemHold hold(upgradeDbSem);
    }
}

void semaphoreClose()
{
    LOG_INFO("CLOSING semaphore before reboot.. ");
    // The exclusive lock waits for running operations, so the handle is not closed under one of
    // them.
    std::unique_lock<std::shared_mutex> state(stateMutex);
    const bool closed = upgradeDbSem != nullptr && sem_close(upgradeDbSem) == 0;
    // Cleared even when the close failed, so later operations return 0 and do not touch the old
    // handle.
    upgradeDbSem = nullptr;
    if (closed) {
        LOG_INFO("semaphore close success..");
    } else {
        LOG_ERROR("semaphore close FAILED..");
    }
}

void closeUpgradeStore()
{
    closeUpgradeDb();
    semaphoreClose();
}

// The new path applies from the next operation, but the semaphore name only from the next init; a
// handle already open stays in use.
void setUpgradeStoreForTests(const char* path, const char* semaphoreName)
{
    std::unique_lock<std::shared_mutex> state(stateMutex);
    dbPath = path != nullptr ? path : kUpgradeDbPath;
    semName = semaphoreName != nullptr ? semaphoreName : kUpgradeSemName;
}

void resetUpgradeStoreForTests()
{
    std::unique_lock<std::shared_mutex> state(stateMutex);
    closeHandle();
    dbPath = kUpgradeDbPath;
    semName = kUpgradeSemName;
}
