// The size purge: at 15 MiB the oldest event rows make room for new ones.
#include "dataBase/log_db_internal.h"

#include "log.h"

#include <cinttypes>
#include <sys/stat.h>

namespace {

constexpr long bytesPerMiB = 1024L * 1024L;

// 1 at or above the limit, 0 below, -1 when the file is missing.
int checkthefilesizelimit(const char* path, long mebibytes)
{
    const std::int64_t size = FindSize(path);
    if (size < 0) {
        LOG_ERROR("File not Found \n\r");
        return -1;
    }
    // Widened before multiplying, so the product cannot overflow a 32-bit long; 15 MiB gives
    // 15728640 bytes, and exactly that size already counts as over.
    if (size >= std::int64_t{mebibytes} * bytesPerMiB) {
        LOG_INFO("File size %" PRId64 " is greater than %ld MBytes", size, mebibytes);
        return 1;
    }
    return 0;
}

// Deletes the rows with the lowest ROWID, or the whole table if it holds fewer than count. The
// inner block closes this connection before the vacuum opens its own.
void Delet_Bulk_Records(int count)
{
    {
        SqliteConnection connection;
        if (!openSql(connection))
            return;
        connection.run("BEGIN;");
        connection.run("DELETE FROM AWS_TABLE WHERE ROWID IN (SELECT ROWID FROM AWS_TABLE ORDER BY ROWID LIMIT ?)",
                       {static_cast<long long>(count)});
        connection.run("COMMIT;");
    }
    // Deleted rows leave free pages inside the file; without the vacuum its size would stay over
    // the limit and the next check would purge again.
    runVacuumwithoutlock();
}

} // namespace

std::int64_t FindSize(const char* path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return -1;
    return info.st_size;
}

int Limitdbsize(long mebibytes)
{
    if (checkthefilesizelimit(logDbPath().c_str(), mebibytes) != 1)
        return 0;
    LOG_INFO("Sqlite db file size limit Exceeds Removing %d records from sqlite Db file", sizePurgeRows);
    Delet_Bulk_Records(sizePurgeRows);
    return 1;
}
