// Counter-store tests run in a fresh temporary working directory, since canlog.db is opened
// by its relative name; the directory and its files go away after the test.
#pragma once

#include "stores/counter_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace storetest {

// Moves the whole process into a new temporary directory for as long as the object lives, and lets
// tests look into the database files through SQLite connections of their own. Because the working
// directory belongs to the process, only one such object should be active at a time. The query
// helpers open and close the file on each call, so they see only what the store has already
// written there.
class WorkingDirectory {
public:
    WorkingDirectory()
    {
        char previous[PATH_MAX];
        if (getcwd(previous, sizeof previous) != nullptr) {
            previous_ = previous;
        }
        char name[] = "/tmp/canlog_test_XXXXXX";
        // The path is kept only if the directory was both created and entered. ready() therefore
        // tells whether relative file names really lead into it.
        if (mkdtemp(name) != nullptr && chdir(name) == 0) {
            path_ = name;
        }
    }
    ~WorkingDirectory()
    {
        // Goes back first, so that the process is not left standing in a directory that is then
        // deleted.
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << previous_;
        }
        if (!path_.empty()) {
            // The overload with an error code does not throw on a file system error, which matters
            // inside a destructor.
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
    }
    // A copy would delete the same directory a second time and change the working directory twice.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

// The test's own look at a store's file, outside the store under test.
inline std::vector<std::vector<std::string>> queryFile(const std::string& path, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed in
        // that case too.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    char* message = nullptr;
    // Captures nothing, so it converts to the C callback SQLite expects; the result table travels
    // through the void pointer. Returning 0 lets the query go on, and a NULL column becomes
    // "<null>" because its pointer is null.
    auto collect = [](void* out, int count, char** values, char**) {
        auto* table = static_cast<std::vector<std::vector<std::string>>*>(out);
        table->emplace_back();
        for (int i = 0; i < count; ++i) {
            table->back().emplace_back(values[i] != nullptr ? values[i] : "<null>");
        }
        return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &rows, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return rows;
}

inline std::vector<std::vector<std::string>> query(const std::string& sql) { return queryFile(kCanDbPath, sql); }

inline std::string cell(int frypotId, const char* column)
{
    const auto rows =
        query(std::string("SELECT ") + column + " FROM AWS_TABLE WHERE fry_pot_id='" + std::to_string(frypotId) + "'");
    // Anything but a single value comes back as a text such as "<0 rows>", so a comparison fails
    // with a readable reason instead of reading past the end.
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
}

} // namespace storetest
