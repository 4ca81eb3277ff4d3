// The SQLite layer of canbridge's stores: one connection per operation, opened and closed by
// SqlConnection. Statements are fixed texts, texts built from integers only, or texts with "?"
// placeholders whose values are bound; nothing from outside is ever pasted into SQL.
#pragma once

#include <cstdarg>

#include <functional>
#include <string>
#include <vector>

struct sqlite3;

// One result row as SQLite hands it over; `count` is 0 for a call without a row.
struct SqlRow {
    int count;
    char** values; // entries may be null (SQL NULL)
    char** names;

    const char* name(int i) const { return names != nullptr && names[i] != nullptr ? names[i] : ""; }
    const char* value(int i) const { return values != nullptr && values[i] != nullptr ? values[i] : ""; }
};

// Called once per row; must not throw (the layer drops an escaping exception and stops the
// statement, since it runs inside SQLite's C callback).
using SqlRowHandler = std::function<void(const SqlRow&)>;

// How one store opens its file and reports failures; the texts belong to each store.
struct SqlStoreOptions {
    const char* path;
    int busyTimeoutMs;
    const char* openPragma;    // run right after opening, or nullptr
    const char* closePragma;   // run right before closing, or nullptr
    void (*openFailed)(const char* message);
    void (*statementFailed)(const char* message, const char* statement);
};

class SqlConnection {
public:
    explicit SqlConnection(const SqlStoreOptions& options);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // True once a statement failed because SQLite found the file damaged (SQLITE_CORRUPT or
    // SQLITE_NOTADB); a busy, full or I/O error is no damage.
    bool sawDamage() const { return damaged_; }

    // Runs the statement text (one or more statements) through sqlite3_exec; true on success.
    bool exec(const std::string& sql, const SqlRowHandler& rows = {});
    // Runs one statement with its "?" placeholders bound, in order, to the texts.
    bool execBound(const std::string& sql, const std::vector<std::string>& texts,
                   const SqlRowHandler& rows = {});
    // SQLite's own check of the file ("PRAGMA quick_check"); false, and sawDamage(), when it
    // reports a fault. A check that cannot run for another reason (busy, I/O) returns true.
    bool quickCheck();
    // The statement between its own "BEGIN;" and "COMMIT;" (the commit runs also after a failure).
    bool execInTransaction(const std::string& sql, const std::vector<std::string>& texts = {},
                           const SqlRowHandler& rows = {});

private:
    void reportFailure(int code, const char* message, const std::string& sql);
    bool injectedFailure(const std::string& sql);

    const SqlStoreOptions options_;
    sqlite3* db_ = nullptr;
    bool damaged_ = false;
};

// Moves a damaged store file aside as `damagedPath` (an older one there is replaced), with its
// rollback journal, which belongs to it and must not be played into a new file. False when the
// file could not be moved.
bool sqlMoveDamagedFile(const char* path, const char* damagedPath);

#ifdef GATEWAY_TEST_HOOKS
// Tests: every statement whose text starts with `prefix` fails with the SQLite result `code`
// without running, as if the database had reported it; nullptr clears it.
void sqlFailStatementsForTests(const char* prefix, int code);
#endif

// The column names of `table` in table order (the second column of PRAGMA table_info).
// `table` must be one of the store's own fixed names.
std::vector<std::string> sqlTableColumns(SqlConnection& connection, const char* table);

// A column of a store's table and the value it gets when it is added to an older table.
struct SqlColumn {
    std::string name;
    std::string addedValue;
};

bool sqlIsColumn(const std::vector<SqlColumn>& columns, const char* name);

// Appends "name=?," for each name; an unknown one logs "<store>->no such column [name]" and
// gives false, so no statement is ever built from a name the table does not have.
bool sqlAppendAssignments(std::string& sql, const std::vector<SqlColumn>& columns,
                          const std::vector<const char*>& names, const char* store);

// A table of an older release lacks later columns: adds each one that `present` lacks (with the
// column type text given) and fills it with its added value.
void sqlAddMissingColumns(SqlConnection& connection, const char* table, const std::vector<SqlColumn>& columns,
                          const std::vector<std::string>& present, const char* type);

// The variadic "names…, values…" arguments of the stores' update calls: count is twice the
// number of pairs, at most 2 × maxPairs. False when the count is bad or a value is missing.
bool sqlTakePairs(long count, long maxPairs, va_list args, std::vector<const char*>& names,
                  std::vector<std::string>& values);

// Prints each column of a row as "CB %s=%s", as the stores' statements without rows do.
void sqlPrintRow(const SqlRow& row);
