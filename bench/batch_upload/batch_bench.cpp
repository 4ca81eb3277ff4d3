// bench_batch_upload [FOLDER]: one batch of data mode 1 on the real batch code, with 1,000
// typical events and with a store at the 15 MiB limit: its time from the first count to the
// last, the archive's size, and whether every event that arrived during the batch was kept.
#include "curl_filedownload/http_transport.h"
#include "dataBase/log_db.h"
#include "dataBase/log_db_internal.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "typical_events.h"
#include "publishSubscribe/batch_upload.h"
#include "publishSubscribe/device_config.h"
#include "run_tool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The cloud: reads the archive whole, as the transfer does, and takes it.
class TakingCloud final : public http::Transport {
public:
    using http::Transport::perform;
    // The path in keep is rewritten by each batch and read back by textsTaken, so its folder must
    // exist before the first upload.
    explicit TakingCloud(std::string keep) : keep_(std::move(keep)) {}
    int perform(const http::Request& request, const http::BodyHandler&, http::Reply& reply) override
    {
        // bytes starts again at zero and so describes the last batch alone, while batches keeps
        // counting; timedBatch compares that count before and after to learn whether an upload
        // happened.
        bytes = 0;
        ++batches;
        // Truncating drops the previous archive, so a shorter one leaves no old bytes at its end.
        std::ofstream out(keep_, std::ios::binary | std::ios::trunc);
        char buffer[65536];
        long got;
        // A request without an upload source skips the loop and leaves an empty file; a result of
        // zero or below ends the reading.
        while (request.upload && (got = request.upload(buffer, sizeof buffer)) > 0) {
            bytes += static_cast<uint64_t>(got);
            out.write(buffer, got);
        }
        reply = http::Reply{};
        reply.status = 200;
        return 0;
    }
    // The texts of the rows of the last batch taken (each dump line is the text, "|" and its time).
    std::multiset<std::string> textsTaken() const
    {
        std::string dump;
        // With -O, tar writes the member to its standard output, so the dump is read without
        // unpacking a file into the folder.
        runToolOutput({"tar", "-xOzf", keep_.c_str(), "logdbbkp.txt"}, dump, size_t{64} << 20);
        std::multiset<std::string> texts;
        size_t start = 0;
        while (start < dump.size()) {
            size_t end = dump.find('\n', start);
            std::string line = dump.substr(start, end - start);
            // The cut is at the last "|", because the text may hold one itself:
            // {"a":"x|y"}|1700000000 gives {"a":"x|y"}. A line without "|" is kept whole.
            texts.insert(line.substr(0, line.rfind('|')));
            // A last line without a newline ends the loop here; otherwise the next line starts one
            // past the newline.
            start = end == std::string::npos ? dump.size() : end + 1;
        }
        return texts;
    }
    uint64_t bytes = 0;
    int batches = 0;

private:
    std::string keep_;
};

// The number makes each text unique, so timedBatch can find one arrival by its exact text:
// arrival(3) ends in "5,4711,3","arrival":3}.
std::string arrival(int n)
{
    return R"({"serialNumber":"SIM0001","brandId":"BRANVIK","event":"health","logData":"5,4711,)" + std::to_string(n)
           + R"(","arrival":)" + std::to_string(n) + "}";
}

// Equal texts fall together, which is enough for asking whether an arrival is present. If the
// store does not open, the set is empty and each arrival that was not sent counts as lost.
std::set<std::string> storedTexts()
{
    std::set<std::string> texts;
    SqliteConnection connection;
    if (openSql(connection))
        connection.run("SELECT MSG FROM AWS_TABLE;", {},
                       [&texts](const SqlColumn* columns, int) { texts.emplace(columns[0].text, columns[0].length); });
    return texts;
}

struct Figures {
    int rowsBefore = 0;
    long storeBytes = 0;
    double seconds = 0;
    bool sent = false;
    // Stays 0 when no upload took place, as does rowsSent.
    uint64_t archiveBytes = 0;
    int rowsSent = 0;
    int arrived = 0;
    int sentArrivals = 0; // arrivals the batch took with it (stored before its first count)
    int kept = 0;         // arrivals still in the store
    int lost = 0;         // arrivals neither sent nor kept
    int rowsAfter = 0;
};

// One batch; with arrivals, another thread stores an event every 50 ms meanwhile, the fastest the
// intake takes them.
Figures timedBatch(TakingCloud& cloud, bool arrivals)
{
    Figures figures;
    figures.rowsBefore = Get_Rec_Cnt(StoreTable::AWS_TABLE);
    figures.storeBytes = FindSize(logDbPath().c_str());
    int batchesBefore = cloud.batches;
    // Without arrivals this starts true, so the intake thread ends without storing anything.
    std::atomic<bool> batchDone{!arrivals};
    std::atomic<int> arrived{0};
    std::thread intake([&] {
        while (!batchDone.load()) {
            int n = arrived.load();
            // The number moves on only after a successful store; a failed one is tried again with
            // the same number. So exactly the numbers 0 to arrived - 1 were stored, which the
            // check below relies on.
            if (storeintodb(arrival(n).c_str(), "NA", StoreTable::AWS_TABLE))
                arrived.store(n + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto start = Clock::now();
    readAndPublishLogDb();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    batchDone.store(true);
    // Joining first makes the arrival count final and leaves the store without a writer before
    // both are compared.
    intake.join();
    figures.sent = cloud.batches > batchesBefore;
    figures.archiveBytes = figures.sent ? cloud.bytes : 0;
    // When nothing was sent, the file may still hold an earlier run's archive, whose arrivals
    // carry the same numbers, so it must not be read.
    std::multiset<std::string> taken = figures.sent ? cloud.textsTaken() : std::multiset<std::string>{};
    figures.rowsSent = static_cast<int>(taken.size());
    figures.arrived = arrived.load();
    std::set<std::string> texts = storedTexts();
    for (int n = 0; n < figures.arrived; ++n) {
        // An arrival that was sent and is still stored counts in both sentArrivals and kept, so
        // their sum can exceed arrived; only one found in neither place is lost.
        bool sent = taken.count(arrival(n)) != 0;
        bool kept = texts.count(arrival(n)) != 0;
        figures.sentArrivals += sent ? 1 : 0;
        figures.kept += kept ? 1 : 0;
        figures.lost += sent || kept ? 0 : 1;
    }
    figures.rowsAfter = Get_Rec_Cnt(StoreTable::AWS_TABLE);
    return figures;
}

void freshStore(const std::string& root)
{
    // Only the opt folder goes, so the archive kept directly under root stays. The db folder must
    // exist again before tableCreate.
    std::filesystem::remove_all(root + "/opt");
    std::filesystem::create_directories(root + "/opt/pellor/can_app/db");
    tableCreate();
}

// Typical rows, each with its own time stamp as real events have, until just under the limit.
void fillToLimit(const std::vector<std::string>& events)
{
    SqliteConnection connection;
    openSql(connection);
    long long serial = 0;
    for (;;) {
        connection.run("BEGIN;");
        // 5,000 rows share one transaction, which spares a commit for each row; the file size is
        // looked at only after the commit.
        for (int n = 0; n < 5000; ++n, ++serial) {
            std::string text = events[static_cast<size_t>(serial) % events.size()];
            size_t at = text.find("1700000000");
            // The new time also has ten digits, so the text keeps its length: serial 5 gives
            // 1700000035 in the text and 1700000005 as the row's time. The shadow fragment has no
            // time and stays as it is.
            if (at != std::string::npos)
                text.replace(at, 10, std::to_string(1700000000LL + serial * 7));
            connection.run("INSERT INTO AWS_TABLE values(?,?);", {std::string_view(text), 1700000000LL + serial});
        }
        connection.run("COMMIT;");
        // With a limit of 15 MiB, filling stops at the first commit that reaches 15,728,640 -
        // 262,144 = 15,466,496 bytes.
        if (FindSize(logDbPath().c_str()) >= storeSizeLimitMiB * 1024 * 1024 - 256 * 1024)
            return;
    }
}

void print(std::FILE* out, const char* name, const Figures& f)
{
    std::fprintf(out, "%s: %d rows, log.db %ld bytes; one batch (first count to last) %.3f s; %s", name, f.rowsBefore,
                 f.storeBytes, f.seconds, f.sent ? "sent" : "NOT SENT");
    if (f.sent)
        std::fprintf(out, ", archive %llu bytes (%.1f%% of log.db) holding %d rows",
                     static_cast<unsigned long long>(f.archiveBytes),
                     100.0 * static_cast<double>(f.archiveBytes) / static_cast<double>(f.storeBytes), f.rowsSent);
    std::fprintf(out, "; %d rows left\n", f.rowsAfter);
}

void printArrivals(std::FILE* out, const char* name, const Figures& f)
{
    // Rows that vanished during the batch: 1,000 before, 12 arrived and 10 left make 1,002
    // deleted. If the archive held fewer rows than that, some were deleted without being sent.
    int deleted = f.rowsBefore + f.arrived - f.rowsAfter;
    std::fprintf(out, "%s, an event stored every 50 ms meanwhile: batch %.3f s, %s; %d events arrived: %d kept in "
                      "the store, %d went with the batch, %d lost; %d rows deleted, %s\n",
                 name, f.seconds, f.sent ? "sent" : "not sent (the sqlite3 tool met the intake's lock)", f.arrived,
                 f.kept, f.sentArrivals, f.lost, deleted, deleted <= f.rowsSent ? "none unsent" : "SOME NEVER SENT");
}

// A batch that was not sent can still pass, provided it deleted nothing: rowsSent is then 0, so
// the row count must not have shrunk by even one.
bool sound(const Figures& f)
{
    return f.lost == 0 && f.rowsBefore + f.arrived - f.rowsAfter <= f.rowsSent;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root = argc > 1 ? argv[1] : "/tmp/bench_batch_upload." + std::to_string(getpid());
    logSetProgram(LogProgram::CloudAgent);
    setAgentRootForTests(root);
    std::filesystem::create_directories(root);
    // The archive lies beside opt, not in it, so freshStore does not remove it.
    TakingCloud cloud(root + "/taken.tar.gz");
    // The transport is handed over as a pointer, so cloud must live through every batch; it does,
    // as a local of main.
    http::setTransport(&cloud);
    std::strcpy(batchUploadUrl, "https://batch.bench.test/up");
    // The batch logs every step; keep the figures readable.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    std::vector<std::string> events = typicalEvents();
    auto typicalStore = [&] {
        freshStore(root);
        // The four shapes take turns, 250 rows of each.
        for (int n = 0; n < 1000; ++n)
            storeintodb(events[n % events.size()].c_str(), "NA", StoreTable::AWS_TABLE);
    };
    auto fullStore = [&] {
        freshStore(root);
        fillToLimit(events);
    };

    typicalStore();
    Figures typical = timedBatch(cloud, false);
    fullStore();
    Figures full = timedBatch(cloud, false);
    constexpr int arrivalRuns = 3;
    std::vector<Figures> typicalArrivals, fullArrivals;
    for (int run = 0; run < arrivalRuns; ++run) {
        // Each run gets a newly built store, since the batch before it may have deleted rows and
        // left arrivals with the same numbers.
        typicalStore();
        typicalArrivals.push_back(timedBatch(cloud, true));
        fullStore();
        fullArrivals.push_back(timedBatch(cloud, true));
    }

    // The figures are already in memory, so the folder can go before they are printed; they go to
    // stderr because stdout now leads to /dev/null.
    std::filesystem::remove_all(root);
    print(stderr, "1,000 typical events", typical);
    print(stderr, "store at the 15 MiB limit", full);
    bool allSound = sound(typical) && sound(full);
    for (int run = 0; run < arrivalRuns; ++run) {
        printArrivals(stderr, "1,000 typical events", typicalArrivals[static_cast<size_t>(run)]);
        printArrivals(stderr, "15 MiB store", fullArrivals[static_cast<size_t>(run)]);
        allSound = allSound && sound(typicalArrivals[static_cast<size_t>(run)]) && sound(fullArrivals[static_cast<size_t>(run)]);
    }
    // The exit status lets a script notice a lost event or an unsent deletion in any of the eight
    // batches.
    return allSound ? 0 : 1;
}
