/*
 * Runs SQL statements one at a time on a connection that is closed on destruction. After open
 * succeeds, each run prepares the text, binds the values, steps through the rows and finalizes the
 * statement on every way out. A failure in one of these stages is logged and passed to
 * noteFailure, so a caller that got false can ask lastFailure and sawDamage for the reason. An
 * injected test fault takes the same path without reaching SQLite.
 */
#include "dataBase/sqlite_layer.h"

#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int busyTimeoutMs = 60000;

std::atomic<bool> faultSet{false};
std::mutex faultMutex;
std::string faultPrefix;
int faultCode = SQLITE_OK;

int injectedFault(const char* sql)
{
    // The atomic flag spares ordinary statements the mutex; prefix and code are read together
    // under it.
    if (!faultSet.load())
        return SQLITE_OK;
    std::lock_guard<std::mutex> lock(faultMutex);
    return std::strncmp(sql, faultPrefix.c_str(), faultPrefix.size()) == 0 ? faultCode : SQLITE_OK;
}

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

void callSql(sqlite3* db, int code, const char* sql)
{
    LOG_ERROR("SQL Query error: %d  Error: %s \n query is : [%s]", code, sqlite3_errmsg(db), sql);
}

bool bindAll(sqlite3_stmt* statement, std::initializer_list<SqlValue> values)
{
    // SQLite numbers parameters from 1. SQLITE_STATIC makes it keep pointers to the text instead
    // of copies, so the viewed strings must stay alive until run returns.
    int index = 1;
    for (const SqlValue& value : values) {
        int code = SQLITE_OK;
        if (const auto* text = std::get_if<std::string_view>(&value))
            code = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
        else
            code = sqlite3_bind_int64(statement, index, std::get<long long>(value));
        if (code != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}

} // namespace

void setSqlFaultForTests(const std::string& prefix, int code)
{
    std::lock_guard<std::mutex> lock(faultMutex);
    faultPrefix = prefix;
    faultCode = code;
    faultSet.store(!prefix.empty());
}

bool isDamageCode(int code)
{
    // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB, 267, gives 11,
    // which is SQLITE_CORRUPT.
    int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void SqliteConnection::noteFailure(int code)
{
    lastFailure_ = code & 0xFF;
    // Once set it stays set, while lastFailure_ is overwritten by each later failure; a success
    // resets neither.
    sawDamage_ = sawDamage_ || isDamageCode(code);
}

SqliteConnection::~SqliteConnection()
{
    if (db_ != nullptr) {
        sqlite3_db_release_memory(db_);
        sqlite3_close(db_);
    }
}

bool SqliteConnection::open(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "Can't open database: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    run("PRAGMA cache_size=-2000;");
    // A commit that has returned survives a power loss, whatever the library's build default.
    run("PRAGMA synchronous=FULL;");
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return true;
}

bool SqliteConnection::run(const char* sql, std::initializer_list<SqlValue> values, const SqlRowHandler& onRow)
{
    if (db_ == nullptr)
        return false;
    if (int fault = injectedFault(sql); fault != SQLITE_OK) {
        // The connection knows nothing of an injected code, so the text comes from sqlite3_errstr.
        LOG_ERROR("SQL Query error: %d  Error: %s \n query is : [%s]", fault, sqlite3_errstr(fault), sql);
        noteFailure(fault);
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK) {
        callSql(db_, code, sql);
        noteFailure(code);
        return false;
    }
    if (!bindAll(statement.get(), values)) {
        callSql(db_, sqlite3_errcode(db_), sql);
        noteFailure(sqlite3_errcode(db_));
        return false;
    }
    std::vector<SqlColumn> columns;
    // Without a handler the rows are still stepped over, so that the statement runs to
    // SQLITE_DONE.
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (!onRow)
            continue;
        int count = sqlite3_column_count(statement.get());
        columns.resize(static_cast<size_t>(count));
        for (int index = 0; index < count; ++index) {
            // Text is fetched before bytes, so that the length is that of the UTF-8 form. The
            // pointers hold only until the next step, so onRow must copy what it keeps.
            const unsigned char* text = sqlite3_column_text(statement.get(), index);
            columns[static_cast<size_t>(index)] = {sqlite3_column_name(statement.get(), index),
                                                   text ? reinterpret_cast<const char*>(text) : "",
                                                   sqlite3_column_bytes(statement.get(), index)};
        }
        onRow(columns.data(), count);
    }
    if (code != SQLITE_DONE) {
        callSql(db_, code, sql);
        noteFailure(code);
        return false;
    }
    return true;
}
