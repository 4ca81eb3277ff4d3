#include "dataBase/log_db_internal.h"

#include "dataBase/pending_events.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>

int length;
char dbColumn2Data[1000];
int dbColumn2Len;
std::mutex log_db_mutex_file;

namespace {

constexpr const char* commitBeginString = "BEGIN;";
constexpr const char* commitEndString = "COMMIT;";
constexpr const char* existenceQuery = "SELECT COUNT(*) FROM sqlite_master where type='table' and name=?";

struct TableInfo {
    const char* name;
    const char* create;
    const char* insert;
    const char* readOldest;
    const char* deleteOldest;
    const char* count;
};

// Only these fixed names ever reach a statement.
const TableInfo tables[] = {
    {"AWS_TABLE", "CREATE TABLE AWS_TABLE(MSG varchar,epoch_time INTEGER);",
     "INSERT INTO AWS_TABLE values(?,?);", "select * from AWS_TABLE order by ROWID limit 1",
     "DELETE FROM AWS_TABLE WHERE ROWID =(select ROWID from AWS_TABLE order by ROWID limit 1)",
     "SELECT COUNT() FROM AWS_TABLE;"},
    {"FT_JSON_TABLE", "CREATE TABLE FT_JSON_TABLE(MSG varchar,topic_name varchar,epoch_time INTEGER);",
     "INSERT INTO FT_JSON_TABLE values(?,?,?);", "select * from FT_JSON_TABLE order by ROWID limit 1",
     "DELETE FROM FT_JSON_TABLE WHERE ROWID =(select ROWID from FT_JSON_TABLE order by ROWID limit 1)",
     "SELECT COUNT() FROM FT_JSON_TABLE;"},
    {"ERROR_TABLE", "CREATE TABLE ERROR_TABLE(code varchar,description varchar);", "", "", "",
     "SELECT COUNT() FROM ERROR_TABLE;"},
    {"ERROR_CLEAR_TABLE", "CREATE TABLE ERROR_CLEAR_TABLE(MSG varchar,epoch_time INTEGER);",
     "INSERT INTO ERROR_CLEAR_TABLE values(?,?);", "select * from ERROR_CLEAR_TABLE order by ROWID limit 1",
     "DELETE FROM ERROR_CLEAR_TABLE WHERE ROWID =(select ROWID from ERROR_CLEAR_TABLE order by ROWID limit 1)",
     "SELECT COUNT() FROM ERROR_CLEAR_TABLE;"},
};

const TableInfo& info(StoreTable table)
{
    return tables[static_cast<int>(table)];
}

// The length the statement would have with the values written in and quotes doubled:
// a row whose statement would not fit the statement buffer is not stored.
size_t literalLength(const char* text)
{
    size_t total = std::strlen(text);
    for (const char* quote = std::strchr(text, '\''); quote != nullptr; quote = std::strchr(quote + 1, '\''))
        ++total;
    return total;
}

size_t insertStatementLength(StoreTable table, const char* text, const char* second, long long now)
{
    char timeText[32];
    int timeLength = std::snprintf(timeText, sizeof timeText, "%lld", now);
    size_t total = std::strlen("INSERT INTO  values('','');") + std::strlen(info(table).name) + literalLength(text)
                   + static_cast<size_t>(timeLength);
    if (table == StoreTable::FT_JSON_TABLE)
        total += std::strlen(",''") + literalLength(second);
    return total;
}

void copyColumn(const SqlColumn& column, char* buffer, int size, int& lengthOut)
{
    int copied = column.length < size - 1 ? column.length : size - 1;
    if (copied < 0)
        copied = 0;
    std::memcpy(buffer, column.text, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    lengthOut = copied;
}

// Events whose insert failed, oldest first; under log_db_mutex_file.
PendingEvents pendingEvents;

void createTablesLocked();

// A damaged file is kept for a look as log.db.damaged (the one from before is replaced) and a
// new, empty store takes its place.
void moveDamagedStoreAside()
{
    std::string path = logDbPath();
    std::string aside = path + ".damaged";
    if (rename(path.c_str(), aside.c_str()) != 0) {
        logSystemError("rename log.db");
        unlink(path.c_str());
    }
    // A journal left beside the damaged file belongs to it and must not be applied to the new one.
    if (rename((path + "-journal").c_str(), (aside + "-journal").c_str()) != 0)
        unlink((aside + "-journal").c_str());
    LOG_ERROR("log.db is damaged; moved aside as %s", aside.c_str());
}

// Runs work on a connection of its own; false when the file cannot be opened. When SQLite
// refused a statement because the file is damaged, the store is replaced by a new one.
bool useStore(const std::function<void(SqliteConnection&)>& work)
{
    bool damaged = false;
    {
        SqliteConnection connection;
        if (!openSql(connection))
            return false;
        work(connection);
        damaged = connection.sawDamage();
    }
    if (damaged) {
        moveDamagedStoreAside();
        createTablesLocked();
        LOG_INFO("IOTAgent recovered from DB Corruption");
    }
    return true;
}

// Runs one write statement between "BEGIN;" and "COMMIT;"; true when it was committed.
bool writeInTransaction(const char* sql, std::initializer_list<SqlValue> values)
{
    bool committed = false;
    useStore([&](SqliteConnection& connection) {
        // Without the transaction the statement is not run: it would commit on its own, unseen.
        if (!connection.run(commitBeginString))
            return;
        bool done = connection.run(sql, values);
        committed = connection.run(commitEndString) && done;
    });
    return committed;
}

enum class Insert { Stored, Failed, NeverFits };

Insert insertRow(StoreTable table, const char* text, const char* second)
{
    long long now = static_cast<long long>(time(nullptr));
    if (insertStatementLength(table, text, second, now) >= sqlBufferSize) {
        LOG_ERROR("event of %zu characters does not fit the store statement; not stored", std::strlen(text));
        return Insert::NeverFits;
    }
    bool stored = table == StoreTable::FT_JSON_TABLE
                      ? writeInTransaction(info(table).insert, {std::string_view(text), std::string_view(second), now})
                      : writeInTransaction(info(table).insert, {std::string_view(text), now});
    return stored ? Insert::Stored : Insert::Failed;
}

// The waiting events go in first, in their order; false when one of them is still refused.
bool flushPendingLocked()
{
    return pendingEvents.flush([](const std::string& text) {
        return insertRow(StoreTable::AWS_TABLE, text.c_str(), "NA") != Insert::Failed;
    });
}

} // namespace

std::string logDbPath()
{
    return agentPath(paths::logDb);
}

const char* tableName(StoreTable table)
{
    return info(table).name;
}

bool openSql(SqliteConnection& connection)
{
    return connection.open(logDbPath());
}

int isTableCorrupted()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    SqliteConnection connection;
    if (!openSql(connection))
        return 0;
    // SQLite's own check; only its verdict or a damage code counts, never busy or I/O errors.
    std::string verdict;
    bool checked = connection.run("PRAGMA quick_check;", {}, [&verdict](const SqlColumn* columns, int count) {
        if (count > 0 && verdict.empty())
            verdict = columns[0].text;
    });
    if (!checked)
        return connection.sawDamage() ? 1 : 0;
    return verdict == "ok" ? 0 : 1;
}

void recoverDamagedStore()
{
    std::string path = logDbPath();
    if (access(path.c_str(), F_OK) != 0 || isTableCorrupted() == 0)
        return;
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    moveDamagedStoreAside();
    LOG_INFO("IOTAgent recovered from DB Corruption");
}

// Rows of the existence query: notes a missing table and logs every column.
static void tableCreatecallback(const SqlColumn* columns, int count, bool& missing)
{
    if (count == 0) {
        LOG_INFO(" Parameter is NULL");
        return;
    }
    if (std::strcmp(columns[0].name, "COUNT(*)") == 0 && std::strcmp(columns[0].text, "0") == 0)
        missing = true;
    for (int index = 0; index < count; ++index)
        LOG_INFO("%s = %s \n", columns[index].name, columns[index].text);
}

namespace {

void createTablesLocked()
{
    for (const TableInfo& table : tables) {
        SqliteConnection connection;
        if (!openSql(connection))
            return;
        bool missing = false;
        connection.run(existenceQuery, {std::string_view(table.name)},
                       [&](const SqlColumn* columns, int count) { tableCreatecallback(columns, count, missing); });
        if (missing)
            connection.run(table.create);
    }
}

} // namespace

void tableCreate()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    createTablesLocked();
}

bool storeintodb(const char* text, const char* secondValue, StoreTable table)
{
    if (text == nullptr || table == StoreTable::ERROR_TABLE)
        return false;
    const char* second = secondValue != nullptr ? secondValue : "";
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    if (Limitdbsize(storeSizeLimitMiB) == 1)
        LOG_INFO("After Deleting Records Now the size %" PRId64 " \n\r", FindSize(logDbPath().c_str()));
    bool events = table == StoreTable::AWS_TABLE;
    Insert result = events && !flushPendingLocked() ? Insert::Failed : insertRow(table, text, second);
    if (result == Insert::Stored)
        return true;
    // An event the store cannot take now waits in memory behind the others, never lost unsaid.
    if (result == Insert::Failed && events) {
        pendingEvents.push(text);
        LOG_ERROR("event kept in memory until the store takes it (%zu waiting)", pendingEvents.size());
    }
    return false;
}

bool retryPendingEvents()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    return pendingEvents.empty() || flushPendingLocked();
}

size_t pendingEventCount()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    return pendingEvents.size();
}

void resetPendingEventsForTests()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    pendingEvents.clear();
}

int readDb(char* buffer, int size, StoreTable table)
{
    if (buffer == nullptr || size <= 0 || table == StoreTable::ERROR_TABLE)
        return 0;
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    int firstLength = 0;
    bool readOk = false;
    dbColumn2Len = 0;
    dbColumn2Data[0] = '\0';
    bool opened = useStore([&](SqliteConnection& connection) {
        readOk = connection.run(info(table).readOldest, {}, [&](const SqlColumn* columns, int count) {
            for (int index = 0; index < count; ++index) {
                if (std::strcmp(columns[index].name, "topic_name") == 0)
                    copyColumn(columns[index], dbColumn2Data, sizeof dbColumn2Data, dbColumn2Len);
                else if (std::strcmp(columns[index].name, "epoch_time") != 0)
                    copyColumn(columns[index], buffer, size, firstLength);
            }
        });
    });
    length = firstLength;
    return opened && readOk ? firstLength : -1;
}

void deleteFirstRow(StoreTable table)
{
    if (table == StoreTable::ERROR_TABLE)
        return;
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    writeInTransaction(info(table).deleteOldest, {});
}

int Get_Rec_Cnt(StoreTable table)
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    int rows = 0;
    useStore([&](SqliteConnection& connection) {
        connection.run(commitBeginString);
        connection.run(info(table).count, {}, [&](const SqlColumn* columns, int count) {
            if (count > 0)
                rows = std::atoi(columns[0].text);
        });
        connection.run(commitEndString);
    });
    return rows;
}

void removeOlderRecords()
{
    const std::int64_t now = time(nullptr);
    const std::int64_t limit = now - ageLimitSeconds;
    LOG_INFO("rtcTime %" PRId64 " value %" PRId64, now, limit);
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    writeInTransaction("DELETE from AWS_TABLE WHERE epoch_time < ?;", {static_cast<long long>(limit)});
}

void runVacuum()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    runVacuumwithoutlock();
}

void runVacuumwithoutlock()
{
    useStore([](SqliteConnection& connection) { connection.run("VACUUM"); });
}
