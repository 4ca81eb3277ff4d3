/*
 * Checks the upload of all stored events as one archive. readAndPublishLogDb counts the rows,
 * dumps them with the sqlite3 tool, packs the dump, posts it and, once the cloud has taken it,
 * counts again and deletes what was sent. The fixture puts a fake transport behind the post and
 * can put a script in front of the tool, so a test can change the table between any two of these
 * steps. The rule under test is that a row leaves the table only after it was sent. What happened
 * is read from the request, the remaining rows, the log and the files left in the store's folder.
 */
#include "agent_test_support.h"
#include "fake_http.h"

#include "dataBase/log_db_internal.h"
#include "publishSubscribe/batch_upload.h"
#include "run_tool.h"

#include <sys/stat.h>

using namespace agenttest;
namespace fs = std::filesystem;

namespace {

// The query part is there so that a test can prove the log shows the address up to the question
// mark and nothing behind it.
const char* const address = "https://batch.test/up?credential=BATCH-SECRET";

class BatchUploadTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        tableCreate();
        std::strcpy(batchUploadUrl, address);
        http::setTransport(&http);
        // A request without an address fails, as no transfer can start. Otherwise http.result is
        // read at the time of the call, so a test can change it between two runs.
        http.resultFor = [this](const http::Request& request) { return request.url.empty() ? 3 : http.result; };
    }
    void TearDown() override
    {
        // Set only by sqliteStandIn. Without the restore, later tests would search for tools in a
        // folder that has been removed.
        if (!savedPath.empty())
            setenv("PATH", savedPath.c_str(), 1);
        http::setTransport(nullptr);
        batchUploadUrl[0] = '\0';
        AgentTest::TearDown();
    }

    // A failed ASSERT leaves just this helper, not the test that called it; the test is still
    // marked as failed.
    void store(const std::string& text) { ASSERT_TRUE(storeintodb(text.c_str(), "NA", StoreTable::AWS_TABLE)); }

    // Replaces the captured text on every call, so logged() looks at the latest run alone.
    void run()
    {
        testing::internal::CaptureStdout();
        readAndPublishLogDb();
        out = testing::internal::GetCapturedStdout();
    }

    bool logged(const std::string& text) const { return out.find(text) != std::string::npos; }

    // Reads the table without emptying it, unlike takeStoredEvents, so the rows can be checked
    // after each of several runs. Row id order is the order of storing.
    std::vector<std::string> rows()
    {
        std::vector<std::string> texts;
        SqliteConnection connection;
        EXPECT_TRUE(openSql(connection));
        connection.run("SELECT MSG FROM AWS_TABLE ORDER BY _rowid_;", {},
                       [&texts](const SqlColumn* columns, int) { texts.emplace_back(columns[0].text, columns[0].length); });
        return texts;
    }

    // What the cloud got: the archive's members and the dump's text.
    std::pair<std::string, std::string> unpack(const std::string& bytes)
    {
        std::string file = root + "/batch.tar.gz";
        writeFile(file, bytes);
        std::string members;
        EXPECT_EQ(runToolOutput({"tar", "-tzf", file.c_str()}, members, 4096), 0);
        std::string dump;
        // The O option writes the member to standard output, so nothing is unpacked into the
        // folders under test.
        EXPECT_EQ(runToolOutput({"tar", "-xOzf", file.c_str(), "logdbbkp.txt"}, dump, 1 << 20), 0);
        return {members, dump};
    }

    std::vector<std::string> leftOvers() const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(path("/opt/pellor/can_app/db"))) {
            // rfind from position 0 tests for a beginning, so the text dump and an archive named
            // after it are both found.
            if (entry.path().filename().string().rfind("logdbbkp", 0) == 0)
                found.push_back(entry.path().filename().string());
        }
        return found;
    }

    // A sqlite3 first on PATH: the case branches given (on the statement), else the real tool.
    void sqliteStandIn(const std::string& cases)
    {
        // The tool is called with the database as first and the statement as second argument, so
        // the case looks at $2. A branch that does not exit falls through to the real tool with
        // the same arguments. The full path there keeps the script from finding itself on PATH.
        writeFile(root + "/bin/sqlite3", "#!/bin/sh\ncase \"$2\" in\n" + cases + "esac\nexec /usr/bin/sqlite3 \"$@\"\n");
        chmod((root + "/bin/sqlite3").c_str(), 0755);
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        savedPath = std::getenv("PATH");
        setenv("PATH", (root + "/bin:" + savedPath).c_str(), 1);
    }

    FakeHttp http;
    std::string out;
    std::string savedPath;
};

// Quotes, commas, a slash and a space, to prove that the text passes through the tool and the
// archive unchanged.
const std::string eventA = R"({"serialNumber":"S1","brandId":"BRANVIK","event":"health","logData":"5,4711,1"})";
const std::string eventB = R"({"event":"cooking","logData":"8,4711,2,1,FRIES"})";
const std::string eventC = R"({"state":{"reported":{"a/b":"x y"}}})";

TEST_F(BatchUploadTest, ASentBatchEmptiesTheTable)
{
    for (const std::string& text : {eventA, eventB, eventC})
        store(text);
    run();
    ASSERT_EQ(http.requests.size(), 1u);
    const http::Request& request = http.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, address);
    EXPECT_EQ(request.headers, std::vector<std::string>{"Content-Type: application/json"});
    EXPECT_EQ(request.timeoutSeconds, 60);
    // The size announced for the transfer has to match the bytes handed over.
    EXPECT_EQ(request.uploadSize, static_cast<int64_t>(http.uploaded[0].size()));
    auto [members, dump] = unpack(http.uploaded[0]);
    EXPECT_EQ(members, "logdbbkp.txt\n");
    std::vector<std::string> lines;
    std::istringstream text(dump);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << dump;
    // The tool's list mode: the text, "|" and the time of storing.
    const std::string stored[] = {eventA, eventB, eventC};
    for (size_t index = 0; index < 3; ++index) {
        const std::string& line = lines[index];
        EXPECT_EQ(line.substr(0, stored[index].size() + 1), stored[index] + "|") << line;
        // The min keeps substr from throwing when a line is shorter than expected, so a bad dump
        // shows up as a failed check with its text.
        std::string epoch = line.substr(std::min(line.size(), stored[index].size() + 1));
        EXPECT_TRUE(!epoch.empty() && epoch.find_first_not_of("0123456789") == std::string::npos) << line;
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(leftOvers().empty());
    EXPECT_TRUE(logged("sqlBuf=sqlite3 " + logDbPath() + "  \"select count() from AWS_TABLE\""));
    EXPECT_TRUE(logged("uploaded batch data successfully :[0]"));
    // Three rows before the upload and three after it give a difference of 0, which selects the
    // branch that logs the deletion of all rows.
    EXPECT_TRUE(logged("New response=3,First response=3,oldCurrentRecordsDif=0"));
    EXPECT_TRUE(logged("Delete all logs"));
    EXPECT_TRUE(logged("remaining messages in Db =0"));
    EXPECT_TRUE(logged("URL to upload batch mode log to cloud:[https://batch.test/up]"));
    EXPECT_FALSE(logged("BATCH-SECRET"));
}

TEST_F(BatchUploadTest, RowsArrivingDuringTheBatchStay)
{
    for (const std::string& text : {eventA, eventB, eventC})
        store(text);
    // Runs while the upload is under way, after the first count and the dump. The second count is
    // 5, the difference 2, and the three rows that were sent are deleted while the two new ones
    // stay.
    http.reply = [this](const http::Request&) {
        store("{\"new\":1}");
        store("{\"new\":2}");
        return std::vector<std::string>{"{\"ok\":true}"};
    };
    run();
    EXPECT_EQ(rows(), (std::vector<std::string>{"{\"new\":1}", "{\"new\":2}"}));
    EXPECT_TRUE(logged("New response=5,First response=3,oldCurrentRecordsDif=2"));
    EXPECT_TRUE(logged("Delete the previous logs"));
    EXPECT_TRUE(logged("remaining messages in Db =2"));
}

TEST_F(BatchUploadTest, AnEventStoredAfterTheLastCountStays)
{
    for (const std::string& text : {eventA, eventB, eventC})
        store(text);
    // The intake stores one more event between the count that found no new row and the delete.
    sqliteStandIn("DELETE*)\n  /usr/bin/sqlite3 \"$1\" \"INSERT INTO AWS_TABLE VALUES('late',1)\";;\n");
    run();
    EXPECT_TRUE(logged("Delete all logs"));
    EXPECT_EQ(rows(), std::vector<std::string>{"late"});
}

TEST_F(BatchUploadTest, RowsPurgedDuringTheBatchDeleteNothing)
{
    for (const std::string& text : {eventA, eventB, eventC, eventA})
        store(text);
    // The size purge takes the oldest rows while the batch is on its way, and one more comes in.
    http.reply = [this](const http::Request&) {
        SqliteConnection connection;
        EXPECT_TRUE(openSql(connection));
        // Four rows less two, plus a new one, make 3, and 3 - 4 is -1, so neither delete may run.
        // VACUUM can number the remaining rows afresh from 1, and a delete by the old row numbers
        // would then hit rows that are still wanted.
        connection.run("DELETE FROM AWS_TABLE WHERE _rowid_<=2;");
        connection.run("VACUUM");
        store("{\"new\":1}");
        return std::vector<std::string>{};
    };
    run();
    EXPECT_EQ(rows(), (std::vector<std::string>{eventC, eventA, "{\"new\":1}"}));
    EXPECT_TRUE(logged("New response=3,First response=4,oldCurrentRecordsDif=-1"));
    EXPECT_FALSE(logged("Delete the previous logs"));
    EXPECT_FALSE(logged("Delete all logs"));
}

TEST_F(BatchUploadTest, AnyBatchTheCloudDidNotTakeKeepsEveryRow)
{
    struct Case {
        const char* name;
        int result;
        long status;
        const char* address;
        size_t replyBytes;
    } cases[] = {
        {"server error", 0, 500, address, 10},   {"not found", 0, 404, address, 10},
        {"redirect", 0, 302, address, 0},        {"unreachable", 7, 0, address, 0},
        {"no address", 0, 200, "", 0},           {"reply piece over 8192 bytes", 0, 200, address, 8193},
    };
    // Stored once for all cases: each of them has to leave the three rows in place for the next.
    for (const std::string& text : {eventA, eventB, eventC})
        store(text);
    for (const Case& c : cases) {
        http.result = c.result;
        http.status = c.status;
        std::strcpy(batchUploadUrl, c.address);
        size_t bytes = c.replyBytes;
        // Captures the size by value. With 0 bytes no piece of a reply is delivered at all, which
        // differs from an empty piece.
        http.reply = [bytes](const http::Request&) {
            return bytes ? std::vector<std::string>{std::string(bytes, 'r')} : std::vector<std::string>{};
        };
        run();
        EXPECT_TRUE(logged("cURL Perform failed to upload batchmode file..")) << c.name;
        EXPECT_FALSE(logged("Entered into delPublishedRecords")) << c.name;
        EXPECT_EQ(rows(), (std::vector<std::string>{eventA, eventB, eventC})) << c.name;
        EXPECT_TRUE(leftOvers().empty()) << c.name;
        EXPECT_EQ(logged("Not enough memory to get certificates"), bytes > 8192) << c.name;
    }
    // A 2xx other than 200 counts as taken.
    http.result = 0;
    http.status = 204;
    // The reply of 8193 bytes from the last case would otherwise make this run fail as well.
    http.reply = nullptr;
    std::strcpy(batchUploadUrl, address);
    run();
    EXPECT_TRUE(rows().empty());
}

TEST_F(BatchUploadTest, ADumpCutShortIsNotSent)
{
    for (const std::string& text : {eventA, eventB, eventC})
        store(text);
    // The tool gives the first row, then fails, as it does when it meets the intake's lock.
    sqliteStandIn("\"select * from AWS_TABLE\")\n"
                  "  echo 'first|1'; echo 'Error: stepping, database is locked (5)' >&2; exit 1;;\n");
    run();
    // One row did reach the dump. Sending it and then deleting three would lose the other two, so
    // the tool's exit status has to stop the upload.
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(logged("the store could not be dumped whole (2); nothing sent, every row kept"));
    EXPECT_EQ(rows(), (std::vector<std::string>{eventA, eventB, eventC}));
    EXPECT_TRUE(leftOvers().empty());
}

TEST_F(BatchUploadTest, AnEmptyTableSendsNothing)
{
    run();
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(logged("filesize=0"));
    EXPECT_TRUE(logged("no data avaialable in db ......."));
    EXPECT_TRUE(leftOvers().empty());
}

} // namespace
