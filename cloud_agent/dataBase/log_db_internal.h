// Shared by the store's operations and its size purge.
#pragma once

#include "dataBase/log_db.h"
#include "dataBase/sqlite_layer.h"

#include <cstdint>
#include <mutex>
#include <string>

extern std::mutex log_db_mutex_file;

std::string logDbPath();
const char* tableName(StoreTable table);
bool openSql(SqliteConnection& connection);
void runVacuumwithoutlock();
// Size check before an insert, under the caller's hold of the mutex; 1 purged, 0 not.
int Limitdbsize(long mebibytes);
std::int64_t FindSize(const char* path); // -1 when missing; a store past 2 GiB too
