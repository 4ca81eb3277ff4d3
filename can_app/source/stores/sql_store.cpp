/*
 * Wraps one SQLite connection and the helpers the stores build their statements with. The
 * constructor opens the file and the destructor closes it; in between, statements run either as
 * plain text or prepared with bound texts, and rows go to a handler. Failures pass through
 * reportFailure, which tells the store's callback and remembers whether the code meant a damaged
 * file. The free functions deal with what cannot be bound, such as column names, with adding
 * columns to older tables, and with moving a damaged file aside.
 */
#include "stores/sql_store.h"

#include "common/log.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool isDamage(int code)
{
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

#ifdef GATEWAY_TEST_HOOKS
std::mutex injectionMutex;
std::string injectedPrefix;
int injectedCode = SQLITE_OK;
#endif

// The C callback of sqlite3_exec: no exception may leave it.
int rowTrampoline(void* context, int count, char** values, char** names)
{
    // The pointer is to the handler passed to exec, which outlives this call because sqlite3_exec
    // returns only after the last row.
    const auto* handler = static_cast<const SqlRowHandler*>(context);
    try {
        (*handler)(SqlRow{values == nullptr ? 0 : count, values, names});
    } catch (...) {
        return 1; // stops the statement; exec reports it
    }
    return 0;
}

// Row of a prepared statement, in the layout sqlite3_exec gives its callback.
bool deliverRow(sqlite3_stmt* statement, const SqlRowHandler& rows)
{
    const int count = sqlite3_column_count(statement);
    // An SQL NULL gives a null pointer in values, as with sqlite3_exec, so handlers see the same
    // layout from both ways of running a statement.
    std::vector<char*> values(static_cast<size_t>(count));
    std::vector<char*> names(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Both texts stay valid until the next step.
        values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, i)));
        names[i] = const_cast<char*>(sqlite3_column_name(statement, i));
    }
    try {
        rows(SqlRow{count, values.data(), names.data()});
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

SqlConnection::SqlConnection(const SqlStoreOptions& options) : options_(options)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(options_.path, &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it holds the error text,
        // so it is read first and then closed. The handle is null only when memory ran out, and
        // closing null does nothing.
        options_.openFailed(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return;
    }
    db_ = db;
    if (options_.openPragma != nullptr) {
        exec(options_.openPragma);
    }
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
}

SqlConnection::~SqlConnection()
{
    if (db_ == nullptr) {
        return;
    }
    // Must come before the close, as it runs on this connection; a failure is reported like that
    // of any other statement.
    if (options_.closePragma != nullptr) {
        exec(options_.closePragma);
    }
    sqlite3_close(db_);
}

void SqlConnection::reportFailure(int code, const char* message, const std::string& sql)
{
    // Once set, the mark stays for the life of the connection: a later harmless error does not
    // clear it.
    damaged_ = damaged_ || isDamage(code);
    options_.statementFailed(message != nullptr ? message : "unknown error", sql.c_str());
}

bool SqlConnection::injectedFailure(const std::string& sql)
{
#ifdef GATEWAY_TEST_HOOKS
    int code = SQLITE_OK;
    {
        std::lock_guard<std::mutex> lock(injectionMutex);
        if (!injectedPrefix.empty() && sql.compare(0, injectedPrefix.size(), injectedPrefix) == 0)
            code = injectedCode;
    }
    if (code != SQLITE_OK) {
        // Takes the same path as a real failure, so an injected SQLITE_CORRUPT also marks the
        // connection as damaged.
        reportFailure(code, sqlite3_errstr(code), sql);
        return true;
    }
#else
    (void)sql;
#endif
    return false;
}

bool SqlConnection::exec(const std::string& sql, const SqlRowHandler& rows)
{
    if (db_ == nullptr) {
        return false;
    }
    if (injectedFailure(sql)) {
        return false;
    }
    char* message = nullptr;
    // An empty handler passes no callback, so rows of such a statement are dropped without a call
    // into an empty function.
    const int rc = rows ? sqlite3_exec(db_, sql.c_str(), rowTrampoline, const_cast<SqlRowHandler*>(&rows), &message)
                        : sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        reportFailure(rc, message != nullptr ? message : sqlite3_errmsg(db_), sql);
        // The message is allocated by SQLite and has to be released with its own function, after
        // the report has used it; a null message is accepted.
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqlConnection::execBound(const std::string& sql, const std::vector<std::string>& texts,
                              const SqlRowHandler& rows)
{
    if (db_ == nullptr) {
        return false;
    }
    if (injectedFailure(sql)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the text is compiled; anything after its semicolon is ignored,
    // unlike in exec.
    const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    if (prepared != SQLITE_OK) {
        reportFailure(prepared, sqlite3_errmsg(db_), sql);
        sqlite3_finalize(statement);
        return false;
    }
    // Too few texts would leave parameters as NULL and too many would have no place, so either
    // case is refused before the first step.
    bool ok = sqlite3_bind_parameter_count(statement) == static_cast<int>(texts.size());
    for (size_t i = 0; ok && i < texts.size(); ++i) {
        // Parameters are numbered from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite take its own
        // copy of the text.
        ok = sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT) ==
             SQLITE_OK;
    }
    if (!ok) {
        reportFailure(SQLITE_MISUSE, "bad parameters", sql);
        sqlite3_finalize(statement);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (rows && !deliverRow(statement, rows)) {
            // Marks a handler that threw, so the loop's end is reported as a failure and not taken
            // for a finished statement.
            rc = SQLITE_ABORT;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        // The error text is read before the statement is finalized, while it still belongs to the
        // failed step.
        reportFailure(rc, rc == SQLITE_ABORT ? "row handler failed" : sqlite3_errmsg(db_), sql);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

bool SqlConnection::quickCheck()
{
    bool intact = true;
    exec("PRAGMA quick_check;", [&intact](const SqlRow& row) {
        // An intact file yields a single row "ok"; other rows describe problems. If the check
        // cannot run, for example because the file is locked, no row arrives and only a damage
        // code from reportFailure counts.
        if (row.count < 1 || std::string(row.value(0)) != "ok")
            intact = false;
    });
    damaged_ = damaged_ || !intact;
    return !damaged_;
}

bool SqlConnection::execInTransaction(const std::string& sql, const std::vector<std::string>& texts,
                                      const SqlRowHandler& rows)
{
    exec("BEGIN;");
    const bool ok = execBound(sql, texts, rows);
    // Sent after a failed statement too, to end the transaction that BEGIN opened.
    exec("COMMIT;");
    return ok;
}

std::vector<std::string> sqlTableColumns(SqlConnection& connection, const char* table)
{
    std::vector<std::string> columns;
    connection.exec(std::string("PRAGMA table_info(") + table + ");", [&columns](const SqlRow& row) {
        if (row.count > 1) {
            // Column 1 of table_info is the column's name; column 0 is its position. An unknown
            // table gives no rows and so an empty list.
            columns.emplace_back(row.value(1));
        }
    });
    return columns;
}

void sqlPrintRow(const SqlRow& row)
{
    for (int i = 0; i < row.count; ++i) {
        // Reads values directly to tell an SQL NULL, printed as NULL, from an empty text.
        logRaw(("CB " + std::string(row.name(i)) + "=" + (row.values[i] != nullptr ? row.values[i] : "NULL")).c_str());
    }
}

bool sqlIsColumn(const std::vector<SqlColumn>& columns, const char* name)
{
    if (name == nullptr)
        return false;
    for (const SqlColumn& column : columns) {
        if (column.name == name)
            return true;
    }
    return false;
}

// Names go into the statement as text, so each must be in the store's column list first. Two names
// a and b append "a=?,b=?,": the caller has to deal with the last comma. On false, sql may already
// hold the assignments before the refused name.
bool sqlAppendAssignments(std::string& sql, const std::vector<SqlColumn>& columns,
                          const std::vector<const char*>& names, const char* store)
{
    for (const char* name : names) {
        if (!sqlIsColumn(columns, name)) {
            LOG_ERROR("%s->no such column [%s]", store, name != nullptr ? name : "");
            return false;
        }
        sql += std::string(name) + "=?,";
    }
    return true;
}

void sqlAddMissingColumns(SqlConnection& connection, const char* table, const std::vector<SqlColumn>& columns,
                          const std::vector<std::string>& present, const char* type)
{
    for (const SqlColumn& column : columns) {
        bool found = false;
        for (const std::string& name : present)
            found = found || name == column.name;
        if (found)
            continue;
        connection.execInTransaction(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.name + " " + type +
                                         ";",
                                     {}, sqlPrintRow);
        // ALTER TABLE leaves the new column NULL in existing rows, so this fills them with
        // addedValue. There is no WHERE, so it applies to the whole table, but only in the run
        // that finds the column missing.
        connection.execInTransaction(std::string("UPDATE ") + table + " set " + column.name + "=?", {column.addedValue},
                                     sqlPrintRow);
    }
}

// Names come first and values after them: count 4 means two names, then two values. A missing name
// passes here and is refused by sqlIsColumn. After false the two lists may be partly filled and
// should not be used.
bool sqlTakePairs(long count, long maxPairs, va_list args, std::vector<const char*>& names,
                  std::vector<std::string>& values)
{
    if (count <= 0 || count % 2 != 0 || count > 2 * maxPairs)
        return false;
    const long pairs = count / 2;
    for (long i = 0; i < pairs; ++i)
        names.push_back(va_arg(args, const char*));
    for (long i = 0; i < pairs; ++i) {
        // Arguments must really be of type const char*, since va_arg cannot check what the caller
        // passed.
        const char* value = va_arg(args, const char*);
        if (value == nullptr)
            return false;
        values.emplace_back(value);
    }
    return true;
}

bool sqlMoveDamagedFile(const char* path, const char* damagedPath)
{
    const std::string journal = std::string(path) + "-journal";
    const std::string damagedJournal = std::string(damagedPath) + "-journal";
    // An older damaged copy's journal must not pair with the new copy.
    unlink(damagedJournal.c_str());
    // The rename replaces an older damaged copy, so one is kept. If it fails, the file stays where
    // it was.
    if (std::rename(path, damagedPath) != 0)
        return false;
    // SQLite finds a journal by the file's name. One left behind could be played back into the new
    // file at this path, so it moves along, or is deleted if it cannot; ENOENT just means there
    // was none.
    if (std::rename(journal.c_str(), damagedJournal.c_str()) != 0 && errno != ENOENT)
        unlink(journal.c_str());
    return true;
}

#ifdef GATEWAY_TEST_HOOKS
void sqlFailStatementsForTests(const char* prefix, int code)
{
    std::lock_guard<std::mutex> lock(injectionMutex);
    injectedPrefix = prefix != nullptr ? prefix : "";
    // A null prefix turns the injection off again. Text and code change under one lock, so a
    // statement never sees a new prefix with an old code.
    injectedCode = prefix != nullptr ? code : SQLITE_OK;
}
#endif
