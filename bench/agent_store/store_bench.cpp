// bench_agent_store [FOLDER]: the offline store's own figures, on the real store code in a
// scratch folder: insert rate, log.db size per 10,000 typical events, and the time of the
// 15 MiB size purge (the insert that triggers it).
#include "dataBase/log_db.h"
#include "dataBase/log_db_internal.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "typical_events.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void freshStore(const std::string& root)
{
    std::filesystem::remove_all(root + "/opt");
    std::filesystem::create_directories(root + "/opt/pellor/can_app/db");
    tableCreate();
}

} // namespace

int main(int argc, char** argv)
{
    std::string root = argc > 1 ? argv[1] : "/tmp/bench_agent_store." + std::to_string(getpid());
    logSetProgram(LogProgram::CloudAgent);
    setAgentRootForTests(root);
    // The store logs every purge step; keep the figures readable.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    std::vector<std::string> events = typicalEvents();

    freshStore(root);
    constexpr int count = 10000;
    auto start = Clock::now();
    for (int n = 0; n < count; ++n)
        storeintodb(events[n % events.size()].c_str(), "NA", StoreTable::AWS_TABLE);
    double insertSeconds = seconds(Clock::now() - start);
    long size = FindSize(logDbPath().c_str());

    // Fill past 15 MiB with typical rows, then time the insert that purges.
    std::string fillText = events[0];
    {
        SqliteConnection connection;
        openSql(connection);
        connection.run("BEGIN;");
        while (true) {
            for (int n = 0; n < 5000; ++n)
                connection.run("INSERT INTO AWS_TABLE values(?,?);", {std::string_view(fillText), 1700000000LL});
            connection.run("COMMIT;");
            if (FindSize(logDbPath().c_str()) >= storeSizeLimitMiB * 1024 * 1024)
                break;
            connection.run("BEGIN;");
        }
    }
    int rowsBefore = Get_Rec_Cnt(StoreTable::AWS_TABLE);
    long sizeBefore = FindSize(logDbPath().c_str());
    start = Clock::now();
    storeintodb(events[1].c_str(), "NA", StoreTable::AWS_TABLE);
    double purgeSeconds = seconds(Clock::now() - start);
    int rowsAfter = Get_Rec_Cnt(StoreTable::AWS_TABLE);
    long sizeAfter = FindSize(logDbPath().c_str());

    std::filesystem::remove_all(root);
    std::FILE* out = std::fopen("/dev/tty", "w");
    if (out == nullptr)
        out = stderr;
    std::fprintf(out, "store inserts: %d events in %.2f s = %.0f events/s (one open, transaction and close each)\n",
                 count, insertSeconds, count / insertSeconds);
    std::fprintf(out, "log.db size per %d typical events: %ld bytes (%.1f bytes/event)\n", count, size,
                 static_cast<double>(size) / count);
    std::fprintf(out, "15 MiB purge: %d rows / %ld bytes -> %d rows / %ld bytes; the purging insert took %.3f s\n",
                 rowsBefore, sizeBefore, rowsAfter, sizeAfter, purgeSeconds);
    return 0;
}
