/*
 * Exercises the SQLite store that keeps events and job statuses until they can be sent. Texts go
 * in through storeintodb and come out oldest first through readDb and deleteFirstRow, while
 * separate raw connections prepare the file and check its rows. Events the store refuses wait in a
 * memory queue, which is emptied into the store ahead of the next new event. Other tests cover the
 * purges by age and by size and the replacement of a damaged file, with errors injected by SQL
 * text where a real one is hard to bring about.
 */
#include "agent_test_support.h"

#include "dataBase/log_db_internal.h"
#include "dataBase/pending_events.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <sqlite3.h>

using namespace agenttest;

namespace {

class LogDbTest : public AgentTest {
protected:
    std::string dbPath() const { return path(paths::logDb); }

    // Direct access for set-up and checks, outside the store's own operations.
    std::vector<std::pair<std::string, long long>> rows(const char* table)
    {
        // Rows come back in ROWID order, the order of insertion. If the table does not exist the
        // prepare leaves no statement, the loop ends at once and the result is empty.
        std::vector<std::pair<std::string, long long>> result;
        sqlite3* db = nullptr;
        sqlite3_open(dbPath().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        std::string sql = std::string("SELECT MSG, epoch_time FROM ") + table + " ORDER BY ROWID";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // The length comes from SQLite, not from the terminator, so a stored text is compared
            // in full.
            result.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0))),
                                sqlite3_column_int64(statement, 1));
        }
        // The statement has to be finalized first, because sqlite3_close refuses to close a
        // connection that still has one.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return result;
    }

    void insertRaw(const std::string& sqlText)
    {
        sqlite3* db = nullptr;
        sqlite3_open(dbPath().c_str(), &db);
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(sqlite3_exec(db, sqlText.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::string columnType(const char* table)
    {
        std::string type;
        sqlite3* db = nullptr;
        sqlite3_open(dbPath().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        // typeof reports how the value is really stored in the row, which in SQLite may differ
        // from the declared column type.
        std::string sql = std::string("SELECT typeof(epoch_time) FROM ") + table + " LIMIT 1";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return type;
    }
};

TEST_F(LogDbTest, SchemaIsCreatedOnceInItsOrder)
{
    tableCreate();
    // The second call has to leave the existing tables alone, as an agent started again with its
    // old store would need.
    tableCreate();
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().c_str(), &db);
    std::vector<std::string> schema;
    sqlite3_exec(
        db, "SELECT sql FROM sqlite_master ORDER BY rowid",
        [](void* out, int, char** values, char**) {
            // A result other than 0 would make sqlite3_exec stop after the first table.
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &schema, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(schema, (std::vector<std::string>{"CREATE TABLE AWS_TABLE(MSG varchar,epoch_time INTEGER)",
                                                "CREATE TABLE FT_JSON_TABLE(MSG varchar,topic_name varchar,epoch_time INTEGER)",
                                                "CREATE TABLE ERROR_TABLE(code varchar,description varchar)",
                                                "CREATE TABLE ERROR_CLEAR_TABLE(MSG varchar,epoch_time INTEGER)"}));
}

TEST_F(LogDbTest, TextsWithQuotesAndLongTextsAreStoredByteIdentical)
{
    tableCreate();
    std::string apostrophes = R"({"event":"cooking","item":"Chef's 'special'','); DROP TABLE AWS_TABLE;--"})";
    std::string longText = "{\"event\":\"x\",\"pad\":\"" + std::string(100000 - 25, 'q') + "\"}";
    // The opening part has 20 characters and the closing one 2, so 20 + 99975 + 2 gives 99997.
    ASSERT_EQ(longText.size(), 100000u - 3);
    storeintodb(apostrophes.c_str(), "NA", StoreTable::AWS_TABLE);
    storeintodb(longText.c_str(), "NA", StoreTable::AWS_TABLE);

    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, apostrophes);
    EXPECT_TRUE(stored[1].first == longText);
    EXPECT_NEAR(static_cast<double>(stored[0].second), static_cast<double>(time(nullptr)), 5);
    EXPECT_EQ(columnType("AWS_TABLE"), "integer");

    std::vector<char> buffer(112640);
    // The result is the length of the text. Reading does not remove the row; that takes the
    // separate deleteFirstRow, after which the next oldest is read.
    EXPECT_EQ(readDb(buffer.data(), 112640, StoreTable::AWS_TABLE), static_cast<int>(apostrophes.size()));
    EXPECT_EQ(std::string(buffer.data()), apostrophes);
    deleteFirstRow(StoreTable::AWS_TABLE);
    EXPECT_EQ(readDb(buffer.data(), 112640, StoreTable::AWS_TABLE), static_cast<int>(longText.size()));
    EXPECT_TRUE(std::string(buffer.data()) == longText);
}

TEST_F(LogDbTest, InsertThatWouldNotFitTheStatementBufferIsNotStored)
{
    tableCreate();
    // 60000 quotes fit the statement buffer as they are; doubled they do not.
    std::string quoted(60000, '\'');
    storeintodb(quoted.c_str(), "NA", StoreTable::AWS_TABLE);
    // 112500 plain characters still fit together with the statement around them, while the quotes
    // above grow to 120000 and are refused. The limit therefore applies to the text after
    // doubling, not before.
    std::string plain(112500, 'p');
    storeintodb(plain.c_str(), "NA", StoreTable::AWS_TABLE);
    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].first == plain);
}

TEST_F(LogDbTest, JobStatusRowsCarryTheirTopic)
{
    tableCreate();
    storeintodb("{\"status\":\"SUCCEEDED\"}", "$aws/things/T/jobs/j1/update", StoreTable::FT_JSON_TABLE);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 1);
    char buffer[100] = {};
    EXPECT_EQ(readDb(buffer, sizeof buffer, StoreTable::FT_JSON_TABLE), 22);
    EXPECT_STREQ(buffer, "{\"status\":\"SUCCEEDED\"}");
    // readDb fills the caller's buffer with the message only. The topic and its length are left in
    // these two globals, so they must be used before the next read.
    EXPECT_STREQ(dbColumn2Data, "$aws/things/T/jobs/j1/update");
    EXPECT_EQ(dbColumn2Len, 28);
    deleteFirstRow(StoreTable::FT_JSON_TABLE);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
    EXPECT_EQ(readDb(buffer, sizeof buffer, StoreTable::FT_JSON_TABLE), 0);
}

TEST_F(LogDbTest, ReadCutsToTheCallersBufferAndMissingTablesCountZero)
{
    // Only one table is created by hand, so the count at the end asks for a table that is absent
    // and gets 0 instead of an error.
    insertRaw("CREATE TABLE AWS_TABLE(MSG varchar,epoch_time INTEGER);"
              "INSERT INTO AWS_TABLE VALUES('abcdefgh', 1);");
    char small[4];
    // With 4 bytes the text is cut to three characters and a terminator, and the returned length
    // is that of the cut text.
    EXPECT_EQ(readDb(small, sizeof small, StoreTable::AWS_TABLE), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
}

TEST_F(LogDbTest, StartPurgeDropsOnlyRowsOlderThan30Days)
{
    tableCreate();
    long long now = time(nullptr);
    // One day on either side of the limit leaves enough margin for the time the test itself takes.
    // A row stamped 5 seconds after the start of 1970 goes as well, but the equally old job status
    // stays, since the purge covers events and not the job table.
    insertRaw("INSERT INTO AWS_TABLE VALUES('old31', " + std::to_string(now - 31 * 86400) + ");"
              "INSERT INTO AWS_TABLE VALUES('young29', " + std::to_string(now - 29 * 86400) + ");"
              "INSERT INTO AWS_TABLE VALUES('epoch1970', 5);"
              "INSERT INTO FT_JSON_TABLE VALUES('job', 't', 5);");
    removeOlderRecords();
    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, "young29");
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 1);
}

TEST_F(LogDbTest, SizePurgeRemovesTheOldest5243RowsAndKeepsTheRestInOrder)
{
    tableCreate();
    // 5300 rows of 3000 characters pass 15 MiB.
    std::string sqlText = "BEGIN;";
    // 5300 times 3000 is 15900000 bytes of text, above the limit of 15728640. A single transaction
    // saves a commit for each row.
    for (int row = 0; row < 5300; ++row)
        sqlText += "INSERT INTO AWS_TABLE VALUES('" + std::to_string(row) + ":" + std::string(3000, 'e') + "', 1);";
    sqlText += "COMMIT;";
    insertRaw(sqlText);
    ASSERT_GE(FindSize(dbPath().c_str()), 15L * 1024 * 1024);
    // The drain took the two oldest rows since the last VACUUM: the purge still removes the 5243 oldest left.
    insertRaw("DELETE FROM AWS_TABLE WHERE ROWID <= 2;");

    storeintodb("newest", "NA", StoreTable::AWS_TABLE);
    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 5300u - 2 - 5243 + 1);
    // Row n has ROWID n + 1. ROWIDs 1 and 2 are gone and the purge takes 3 to 5245, so the first
    // one left is 5246 with the number 5245. Removing everything up to ROWID 5243 would take two
    // rows too few.
    for (size_t index = 0; index + 1 < stored.size(); ++index)
        EXPECT_EQ(stored[index].first.substr(0, stored[index].first.find(':')), std::to_string(5245 + index));
    EXPECT_EQ(stored.back().first, "newest");
    EXPECT_LT(FindSize(dbPath().c_str()), 1L * 1024 * 1024); // the VACUUM gave the space back
}

TEST_F(LogDbTest, SizeOfAFilePast4GiBIsReadWhole)
{
    // A sparse file: no disk space, but a size that 32-bit off_t and long cannot hold.
    const std::string big = path(paths::logDb) + ".big";
    {
        std::FILE* file = std::fopen(big.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The size is 5 GiB plus 5 bytes. Cut to 32 bits it would read as 1073741829, a believable
        // but wrong value.
        ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(INT64_C(5368709125))), 0);
        std::fclose(file);
    }
    EXPECT_EQ(FindSize(big.c_str()), INT64_C(5368709125));
    EXPECT_EQ(FindSize((big + ".missing").c_str()), -1);
    std::remove(big.c_str());
}

TEST_F(LogDbTest, DamagedStoreIsMovedAsideAndAHealthyOneKept)
{
    tableCreate();
    storeintodb("kept", "NA", StoreTable::AWS_TABLE);
    // A store that passes the check is neither moved nor emptied.
    recoverDamagedStore();
    EXPECT_EQ(rows("AWS_TABLE").size(), 1u);

    writeFile(dbPath(), std::string(4096, 'Z'));
    // The old journal has to go with the damaged file, because SQLite looks for a journal by the
    // database's name and could apply it to the new store.
    writeFile(dbPath() + "-journal", "stale");
    EXPECT_EQ(isTableCorrupted(), 1);
    testing::internal::CaptureStdout();
    recoverDamagedStore();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("IOTAgent recovered from DB Corruption"), std::string::npos);
    // Recovery at this point only clears the place; the new file comes into being with
    // tableCreate.
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
    EXPECT_FALSE(std::filesystem::exists(dbPath() + "-journal"));
    EXPECT_EQ(readFile(dbPath() + ".damaged"), std::string(4096, 'Z'));
    tableCreate();
    storeintodb("fresh", "NA", StoreTable::AWS_TABLE);
    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, "fresh");
}

TEST_F(LogDbTest, DamageIsWhatSqliteCallsDamageNeverBusyOrIoErrors)
{
    auto fillStore = [this]() {
        std::filesystem::remove(dbPath());
        tableCreate();
        // 300 rows of about 200 characters spread over many pages, so the middle of the file lies
        // well behind the header.
        for (int row = 0; row < 300; ++row)
            storeintodb((std::to_string(row) + std::string(200, 'r')).c_str(), "NA", StoreTable::AWS_TABLE);
    };
    fillStore();
    EXPECT_EQ(isTableCorrupted(), 0);
    // A damaged table page: bytes overwritten in the middle of the file.
    {
        std::fstream file(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
        // The mask rounds the position down to a multiple of 4096, SQLite's default page size, so
        // the bytes hit the start of a page, where its header is.
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(dbPath()) / 2) & ~4095L);
        file << std::string(512, '\xA5');
    }
    EXPECT_EQ(isTableCorrupted(), 1);
    recoverDamagedStore();
    EXPECT_TRUE(std::filesystem::exists(dbPath() + ".damaged"));
    tableCreate();
    EXPECT_TRUE(storeintodb("after", "NA", StoreTable::AWS_TABLE));
    EXPECT_EQ(rows("AWS_TABLE").size(), 1u);

    // Busy, I/O and full-disk failures of the check leave the store as it is.
    fillStore();
    for (int code : {SQLITE_BUSY, SQLITE_IOERR, SQLITE_IOERR_READ, SQLITE_FULL, SQLITE_LOCKED}) {
        // The injected error applies to each statement with this text until it is changed, so both
        // the direct check and the one inside the recovery meet it.
        setSqlFaultForTests("PRAGMA quick_check", code);
        EXPECT_EQ(isTableCorrupted(), 0) << code;
        recoverDamagedStore();
        EXPECT_EQ(rows("AWS_TABLE").size(), 300u) << code;
    }
    // The file itself is sound here, which shows that the error code alone decides.
    for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB}) {
        setSqlFaultForTests("PRAGMA quick_check", code);
        EXPECT_EQ(isTableCorrupted(), 1) << code;
    }
    setSqlFaultForTests("", SQLITE_OK);
    // A store that cannot be opened at all is not called damaged.
    std::filesystem::remove(dbPath());
    // A directory in place of the file makes SQLite fail to open it, which says nothing about
    // damage to the contents.
    std::filesystem::create_directory(dbPath());
    EXPECT_EQ(isTableCorrupted(), 0);
}

TEST_F(LogDbTest, DamageMetWhileRunningReplacesTheStoreAtOnce)
{
    tableCreate();
    storeintodb("old", "NA", StoreTable::AWS_TABLE);
    writeFile(dbPath(), std::string(8192, 'Z'));
    // The result is false because the event is not in the store yet, although it is kept in
    // memory. The same call has already moved the damaged file aside; the row named old goes with
    // it.
    EXPECT_FALSE(storeintodb("lost with the damaged file? no: kept", "NA", StoreTable::AWS_TABLE));
    EXPECT_TRUE(std::filesystem::exists(dbPath() + ".damaged"));
    // The new store has the tables; the waiting event goes in first, then the new one.
    EXPECT_TRUE(storeintodb("next", "NA", StoreTable::AWS_TABLE));
    auto stored = rows("AWS_TABLE");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "lost with the damaged file? no: kept");
    EXPECT_EQ(stored[1].first, "next");
}

TEST_F(LogDbTest, EventsTheStoreRefusesWaitInMemoryInOrder)
{
    tableCreate();
    storeintodb("first", "NA", StoreTable::AWS_TABLE);
    setSqlFaultForTests("INSERT INTO AWS_TABLE", SQLITE_FULL);
    EXPECT_FALSE(storeintodb("second", "NA", StoreTable::AWS_TABLE));
    EXPECT_FALSE(storeintodb("third", "NA", StoreTable::AWS_TABLE));
    // The retry meets the same error, so it returns false and both events stay queued.
    EXPECT_FALSE(retryPendingEvents());
    EXPECT_EQ(pendingEventCount(), 2u);
    setSqlFaultForTests("", SQLITE_OK);
    // Taking the error away writes nothing by itself; the queued events wait for the next insert
    // or retry.
    EXPECT_EQ(rows("AWS_TABLE").size(), 1u);
    // The queue is written before the new event, which keeps the order in which the events
    // happened.
    EXPECT_TRUE(storeintodb("fourth", "NA", StoreTable::AWS_TABLE));
    std::vector<std::string> texts;
    for (const auto& row : rows("AWS_TABLE"))
        texts.push_back(row.first);
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(pendingEventCount(), 0u);

    // A retry alone (the drain's, each pass) also empties the queue.
    setSqlFaultForTests("INSERT INTO AWS_TABLE", SQLITE_BUSY);
    storeintodb("fifth", "NA", StoreTable::AWS_TABLE);
    setSqlFaultForTests("", SQLITE_OK);
    EXPECT_TRUE(retryPendingEvents());
    EXPECT_EQ(rows("AWS_TABLE").back().first, "fifth");
}

TEST(PendingEvents, BoundedByCountAndBytesDroppingTheOldest)
{
    PendingEvents queue;
    testing::internal::CaptureStdout();
    // The queue holds 1000 texts, so the last two pushes drop the texts 0 and 1.
    for (int text = 0; text < 1002; ++text)
        queue.push(std::to_string(text));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(queue.size(), 1000u);
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_NE(log.find("oldest event dropped (2 dropped)"), std::string::npos);
    std::vector<std::string> taken;
    // The callback returns false at its third text, which ends the flush. That text was offered
    // but not accepted, so only 2 and 3 leave the queue and 998 remain.
    queue.flush([&taken](const std::string& text) {
        taken.push_back(text);
        return taken.size() < 3;
    });
    EXPECT_EQ(taken, (std::vector<std::string>{"2", "3", "4"})); // the refused one stays
    EXPECT_EQ(queue.size(), 998u);

    queue.clear();
    std::string mebibyte(1024 * 1024, 'm');
    // The byte limit works apart from the count: the first two texts make 2097153 bytes. Dropping
    // the oldest leaves 1048576 + 1 bytes in two texts, and since clear has reset the counter,
    // dropped reads 1.
    queue.push(mebibyte + "a");
    queue.push(mebibyte);
    queue.push("b");
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_LE(queue.bytes(), PendingEvents::maxBytes);
    EXPECT_EQ(queue.dropped(), 1u);
}

TEST_F(LogDbTest, InsertIntoAStoreWithoutTablesIsLost)
{
    // Without tableCreate the insert has no table to go to and does not make one. The file exists
    // all the same, because opening the store creates it, and the count of the absent table is 0.
    storeintodb("lost", "NA", StoreTable::AWS_TABLE);
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0);
}

} // namespace
