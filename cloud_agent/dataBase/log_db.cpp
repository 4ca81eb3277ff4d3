#include "dataBase/log_db_internal.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// Runs one write statement between "BEGIN;" and "COMMIT;" on its own connection.
void writeInTransaction(const char* sql, std::initializer_list<SqlValue> values)
{
    SqliteConnection connection;
    if (!openSql(connection))
        return;
    connection.run(commitBeginString);
    connection.run(sql, values);
    connection.run(commitEndString);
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
    return connection.run(existenceQuery, {std::string_view("AWS_TABLE")}) ? 0 : 1;
}

void recoverDamagedStore()
{
    std::string path = logDbPath();
    if (access(path.c_str(), F_OK) != 0 || isTableCorrupted() == 0)
        return;
    unlink(path.c_str());
    // A journal left beside the damaged file must not be applied to the new one.
    unlink((path + "-journal").c_str());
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

void tableCreate()
{
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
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

void storeintodb(const char* text, const char* secondValue, StoreTable table)
{
    if (text == nullptr || table == StoreTable::ERROR_TABLE)
        return;
    const char* second = secondValue != nullptr ? secondValue : "";
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    if (Limitdbsize(storeSizeLimitMiB) == 1)
        LOG_INFO("After Deleting Records Now the size %" PRId64 " \n\r", FindSize(logDbPath().c_str()));
    long long now = static_cast<long long>(time(nullptr));
    if (insertStatementLength(table, text, second, now) >= sqlBufferSize) {
        LOG_ERROR("event of %zu characters does not fit the store statement; not stored", std::strlen(text));
        return;
    }
    if (table == StoreTable::FT_JSON_TABLE)
        writeInTransaction(info(table).insert, {std::string_view(text), std::string_view(second), now});
    else
        writeInTransaction(info(table).insert, {std::string_view(text), now});
}

int readDb(char* buffer, int size, StoreTable table)
{
    if (buffer == nullptr || size <= 0 || table == StoreTable::ERROR_TABLE)
        return 0;
    std::lock_guard<std::mutex> lock(log_db_mutex_file);
    SqliteConnection connection;
    if (!openSql(connection))
        return 0;
    int firstLength = 0;
    dbColumn2Len = 0;
    dbColumn2Data[0] = '\0';
    connection.run(info(table).readOldest, {}, [&](const SqlColumn* columns, int count) {
        for (int index = 0; index < count; ++index) {
            if (std::strcmp(columns[index].name, "topic_name") == 0)
                copyColumn(columns[index], dbColumn2Data, sizeof dbColumn2Data, dbColumn2Len);
            else if (std::strcmp(columns[index].name, "epoch_time") != 0)
                copyColumn(columns[index], buffer, size, firstLength);
        }
    });
    length = firstLength;
    return firstLength;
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
    SqliteConnection connection;
    if (!openSql(connection))
        return 0;
    int rows = 0;
    connection.run(commitBeginString);
    connection.run(info(table).count, {}, [&](const SqlColumn* columns, int count) {
        if (count > 0)
            rows = std::atoi(columns[0].text);
    });
    connection.run(commitEndString);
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
    SqliteConnection connection;
    if (openSql(connection))
        connection.run("VACUUM");
}
