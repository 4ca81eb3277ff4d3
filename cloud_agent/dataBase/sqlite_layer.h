// Thin layer over SQLite for the offline store: one connection per operation, statements
// with bound values, failures logged with the statement that failed.
#pragma once

#include <functional>
#include <initializer_list>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <variant>

using SqlValue = std::variant<std::string_view, long long>;

// One column of a result row, by name.
struct SqlColumn {
    const char* name;
    const char* text; // never null; an SQL NULL reads as ""
    int length;
};
using SqlRowHandler = std::function<void(const SqlColumn* columns, int count)>;

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens (creating when missing) with a 2000 KiB page cache and a 60 s busy time-out.
    bool open(const std::string& path);
    bool isOpen() const { return db_ != nullptr; }

    // Runs one statement, binding values to its "?" in order and handing rows to onRow.
    bool run(const char* sql, std::initializer_list<SqlValue> values = {}, const SqlRowHandler& onRow = {});

    // SQLite's primary result code of the last statement that failed (SQLITE_OK when none did).
    int lastFailure() const { return lastFailure_; }
    // Whether a statement on this connection was refused because the file is damaged.
    bool sawDamage() const { return sawDamage_; }

private:
    void noteFailure(int code);

    sqlite3* db_ = nullptr;
    int lastFailure_ = SQLITE_OK;
    bool sawDamage_ = false;
};

// Only these codes mean a damaged file; busy, locked, full or I/O errors never do.
bool isDamageCode(int code);

// Unit tests only: every statement that starts with prefix fails with code (an empty prefix
// ends it), as a full disk, an I/O error or a busy time-out would make it fail.
void setSqlFaultForTests(const std::string& prefix, int code);
