// The counter store when canlog.db cannot be read: a failed read never leads to a blind write,
// and a file SQLite reports damaged is moved aside and replaced by a new, seeded one.
#include "store_test_support.h"

#include "stores/counter_store.h"
#include "stores/sql_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using storetest::cell;
using storetest::query;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// Damages canlog.db in a private working directory, or makes a chosen SQL statement fail, and then
// checks what the counter store does next. Real damage has to end with the old bytes in the
// damaged copy, one log line and a newly seeded table; a passing error such as a busy database
// must leave the file and its counts alone. The in-memory mirror of the counts is process-wide, so
// it is reset around the tests. The tests that inject SQLite codes need GATEWAY_TEST_HOOKS.
constexpr const char* kDamagedPath = "canlog.db.damaged";
// One ERROR line names the damage.
constexpr const char* kDamageLine = "ERROR: File\\[\\] FN\\[[A-Za-z_]+\\] L#[0-9]+ canlog\\.db is damaged";

// Binary mode keeps the bytes exact for comparison; a file that cannot be opened reads as an empty
// string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next store call.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

[[maybe_unused]] bool exists(const char* path) // only the hook-built tests use it
{
    return std::filesystem::exists(path);
}

class CounterStoreDamageTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;

    void SetUp() override
    {
        ASSERT_TRUE(directory.ready());
        resetVatCountersForTests();
    }
    void TearDown() override
    {
#ifdef GATEWAY_TEST_HOOKS
        // Also runs after a test that ended early, so an injected failure cannot leak into the
        // next one.
        sqlFailStatementsForTests(nullptr, 0);
#endif
        resetVatCountersForTests();
    }

    // Takes a plain function pointer, so only lambdas without captures fit.
    static std::string captured(void (*step)())
    {
        testing::internal::CaptureStdout();
        step();
        return testing::internal::GetCapturedStdout();
    }

    // The store as a first start leaves it: twelve rows with counts "0".
    static void expectFreshStore()
    {
        // Both queries are needed: the first rules out extra or missing rows, the second rules out
        // counts other than "0".
        EXPECT_EQ(query("SELECT COUNT(*) FROM AWS_TABLE")[0][0], "12");
        EXPECT_EQ(query("SELECT COUNT(*) FROM AWS_TABLE WHERE cook_completed_count='0'")[0][0], "12");
    }

    // Overwrites the first bytes of AWS_TABLE's page, as a failing flash might.
    static void damageTablePage()
    {
        // SQLite numbers pages from 1, so page 2 of 4096 bytes starts at offset 4096. Page 1 with
        // the file header stays intact and the file still looks like a database.
        const int page = std::stoi(query("SELECT rootpage FROM sqlite_master WHERE name='AWS_TABLE'")[0][0]);
        const int pageSize = std::stoi(query("PRAGMA page_size")[0][0]);
        // Opening for both reading and writing keeps the contents; output alone would empty the
        // file.
        std::fstream file(kCanDbPath, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
        const std::string junk(64, '\x5A');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
};

TEST_F(CounterStoreDamageTest, DamagedFileAtStartIsMovedAsideAndANewOneSeeded)
{
    struct Case {
        const char* name;
        void (*damage)();
    };
    const Case cases[] = {
        {"not a database", [] { writeFile(kCanDbPath, std::string(4096, 'x')); }},
        {"damaged table page",
         [] {
             // The table must exist before its root page can be looked up.
             canlog_db_and_table_create();
             damageTablePage();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(kCanDbPath);
        // An older copy is in place beforehand, to show that it gets replaced and does not block
        // the move.
        writeFile(kDamagedPath, "an older damaged copy");
        c.damage();
        // Read before the store starts, because the repair puts a new file under this name.
        const std::string damagedBytes = readFile(kCanDbPath);

        const std::string log = captured([] { canlog_db_and_table_create(); });
        EXPECT_THAT(log, ContainsRegex(kDamageLine));
        EXPECT_EQ(readFile(kDamagedPath), damagedBytes) << "the damaged file is kept, one copy only";
        expectFreshStore();
        // A second start finds the new file sound and reports no damage.
        EXPECT_THAT(captured([] { canlog_db_and_table_create(); }), Not(HasSubstr("damaged")));
    }
}

TEST_F(CounterStoreDamageTest, DamageMetWhileRunningIsRepairedAndNothingIsWrittenBlind)
{
    canlog_db_and_table_create();
    EXPECT_EQ(raiseAwsTableCount(3, "cook_completed_count"), 1);
    const std::string garbage(2048, '\x01');
    writeFile(kCanDbPath, garbage);

    // The raise that meets the damage returns 0 and is lost; it is not made up for in the new
    // file.
    const std::string log = captured([] { EXPECT_EQ(raiseAwsTableCount(3, "cook_completed_count"), 0); });
    EXPECT_THAT(log, ContainsRegex(kDamageLine));
    EXPECT_EQ(readFile(kDamagedPath), garbage);
    expectFreshStore();
    // The result is 1 and not 2, since the count from before the damage is gone from the mirror as
    // well.
    EXPECT_EQ(raiseAwsTableCount(3, "cook_completed_count"), 1) << "counting goes on in the new store";
    EXPECT_EQ(cell(3, "cook_completed_count"), "1");
}

#ifdef GATEWAY_TEST_HOOKS
TEST_F(CounterStoreDamageTest, FailedReadWritesNothingAndOnlyDamageMovesTheFile)
{
    struct Case {
        int code;
        bool damage;
    };
    // Busy, I/O error and full say nothing about the file's contents; only the last two codes mean
    // that the file itself is bad.
    const Case cases[] = {
        {SQLITE_BUSY, false}, {SQLITE_IOERR, false}, {SQLITE_FULL, false}, {SQLITE_CORRUPT, true}, {SQLITE_NOTADB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqlite3_errstr(c.code));
        std::filesystem::remove(kCanDbPath);
        std::filesystem::remove(kDamagedPath);
        canlog_db_and_table_create();
        // A new run: the stored count is 5, the mirror still 0.
        query("UPDATE AWS_TABLE SET cook_completed_count='5' WHERE fry_pot_id='3'");
        // With the mirror at 0, a write without a read would store 1 over the 5.
        resetVatCountersForTests();

        // The text follows the store's own spelling, without a blank after the star; otherwise the
        // failure would not hit that read.
        sqlFailStatementsForTests("SELECT *from AWS_TABLE", c.code);
        const std::string log = captured([] { EXPECT_EQ(raiseAwsTableCount(3, "cook_completed_count"), 0); });
        // Switched off before the checks, because the raise at the end has to read the row again.
        sqlFailStatementsForTests(nullptr, 0);

        EXPECT_THAT(log, HasSubstr("cook_completed_count of frypot 3 not raised"));
        // The arrays count from 0, so index 2 belongs to frypot 3.
        EXPECT_EQ(copyVatCounters().cookCompleted[2], 0);
        EXPECT_EQ(exists(kDamagedPath), c.damage);
        if (c.damage) {
            expectFreshStore();
        } else {
            EXPECT_EQ(cell(3, "cook_completed_count"), "5") << "the stored count is never overwritten blind";
            // 6 shows that the stored 5 was read back before it was raised.
            EXPECT_EQ(raiseAwsTableCount(3, "cook_completed_count"), 6);
        }
    }
}

TEST_F(CounterStoreDamageTest, BusyOrIoErrorAtTheStartCheckIsNotDamage)
{
    for (int code : {SQLITE_BUSY, SQLITE_IOERR}) {
        SCOPED_TRACE(sqlite3_errstr(code));
        canlog_db_and_table_create();
        // The 9 marks the old file: a store replaced by mistake would show "0".
        query("UPDATE AWS_TABLE SET cook_completed_count='9' WHERE fry_pot_id='1'");
        sqlFailStatementsForTests("PRAGMA quick_check", code);
        const std::string log = captured([] { canlog_db_and_table_create(); });
        sqlFailStatementsForTests(nullptr, 0);
        EXPECT_THAT(log, Not(HasSubstr("damaged")));
        EXPECT_FALSE(exists(kDamagedPath));
        EXPECT_EQ(cell(1, "cook_completed_count"), "9");
    }
}
#endif

} // namespace
