// The counter store against a real canlog.db in a temporary working directory.
#include "store_test_support.h"

#include "model/vat_status.h"
#include "stores/counter_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using storetest::cell;
using storetest::query;
using testing::HasSubstr;
using testing::Not;

// Runs the counter store against a real SQLite file and checks both places where a count lives:
// the row in AWS_TABLE and the in-memory mirror. Updates write rows, selects load a row into the
// mirror, and a raise has to keep both in step. Each test gets its own working directory and a
// cleared mirror, so the table must be created before the counts can be used. The tests go on to
// migration, restart, overflow, threads, disposal and failing statements.
constexpr const char* kCounts[] = {"cook_completed_count", "cook_canceled_count", "filter_completed_count",
                                   "filter_canceled_count", "ato_completed_count"};

// The mirror and the last TPM text outlive a test, so they are cleared before and after it; the
// file goes with the working directory.
class CounterStoreTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;

    void SetUp() override
    {
        ASSERT_TRUE(directory.ready());
        resetVatCountersForTests();
        setLastTpmText("");
    }
    void TearDown() override
    {
        resetVatCountersForTests();
        setLastTpmText("");
    }

    static std::string createAndCapture()
    {
        testing::internal::CaptureStdout();
        canlog_db_and_table_create();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(CounterStoreTest, FirstStartSeedsTwelveRowsAndSecondStartAddsNothing)
{
    // The two clock readings enclose the seeding, so the stored date can be checked without
    // knowing its exact value.
    const long before = static_cast<long>(std::time(nullptr));
    const std::string firstLog = createAndCapture();
    const long after = static_cast<long>(std::time(nullptr));
    EXPECT_THAT(firstLog, HasSubstr("table not exist"));
    // The row count logged at the first start is the one from before the seeding.
    EXPECT_THAT(firstLog, HasSubstr("CB COUNT(*)=0\n"));

    // The column order matters, because the tests compare whole SELECT * rows by position.
    const auto columns = query("SELECT name FROM pragma_table_info('AWS_TABLE')");
    const std::vector<std::string> expectedColumns = {"fry_pot_id",          "prev_dispose_date",
                                                      "cook_completed_count", "cook_canceled_count",
                                                      "filter_completed_count", "filter_canceled_count",
                                                      "ato_completed_count", "last_tpm_value"};
    // Ends the test on a mismatch, as the loop indexes both lists with one counter.
    ASSERT_EQ(columns.size(), expectedColumns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i][0], expectedColumns[i]);
    }

    const auto rows = query("SELECT * FROM AWS_TABLE ORDER BY ROWID");
    ASSERT_EQ(rows.size(), 12U);
    // The first row's date is expected in all twelve rows, so one time value has to serve the
    // whole seeding.
    const std::string date = rows[0][1];
    EXPECT_GE(std::stol(date), before);
    EXPECT_LE(std::stol(date), after);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1), date, "0", "0", "0", "0", "0", "0.0"}));
    }
    // The ids are text. SQLite converts a bare number to text when comparing it with such a
    // column, so fry_pot_id=1 still finds the row '1'.
    EXPECT_EQ(query("SELECT typeof(fry_pot_id) FROM AWS_TABLE LIMIT 1")[0][0], "text");

    const std::string secondLog = createAndCapture();
    EXPECT_THAT(secondLog, HasSubstr("table already exist"));
    EXPECT_THAT(secondLog, Not(HasSubstr("table not exist")));
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE ORDER BY ROWID"), rows);
    // VACUUM rebuilds the file and may renumber rowids, so contents and order are compared once
    // more.
    vacuumCanDb();
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE ORDER BY ROWID"), rows);
}

TEST_F(CounterStoreTest, OlderTableGetsMissingColumnsAndKeepsItsValues)
{
    // This older layout ends before ato_completed_count and last_tpm_value.
    query("CREATE TABLE AWS_TABLE(fry_pot_id varchar,prev_dispose_date varchar,cook_completed_count varchar,"
          "cook_canceled_count varchar,filter_completed_count varchar,filter_canceled_count varchar);");
    query("INSERT INTO AWS_TABLE VALUES('1','1600000000','5','1','2','3');");
    query("INSERT INTO AWS_TABLE VALUES('2','1600000001','9','8','7','6');");

    const std::string log = createAndCapture();
    EXPECT_THAT(log, HasSubstr("table already exist"));
    // Added columns are filled with "0", so last_tpm_value differs here from the "0.0" of a seeded
    // row. The table also keeps its two rows; it is not filled up to twelve.
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE ORDER BY ROWID"),
              (std::vector<std::vector<std::string>>{{"1", "1600000000", "5", "1", "2", "3", "0", "0"},
                                                     {"2", "1600000001", "9", "8", "7", "6", "0", "0"}}));

    // The migrated table works like a new one.
    EXPECT_EQ(raiseAwsTableCount(2, "ato_completed_count"), 1);
    EXPECT_EQ(cell(2, "ato_completed_count"), "1");
    // Raising one count loads the whole row, so frypot 2's completed cooks, 9, appear in the
    // mirror at index 1.
    EXPECT_EQ(copyVatCounters().cookCompleted[1], 9);
}

TEST_F(CounterStoreTest, UpdateChangesOnlyTheNamedRowAndBindsValues)
{
    canlog_db_and_table_create();
    // The second argument is the number of texts that follow: first the column names, then as many
    // values in the same order.
    EXPECT_EQ(updateAwsTable(4, 2, "cook_completed_count", "7"), 1);
    for (int id = 1; id <= 12; ++id) {
        EXPECT_EQ(cell(id, "cook_completed_count"), id == 4 ? "7" : "0") << id;
    }

    // Four texts are two names and two values: 11 goes to filter_completed_count and 23 to
    // last_tpm_value.
    EXPECT_EQ(updateAwsTable(3, 4, "filter_completed_count", "last_tpm_value", "11", "23"), 1);
    EXPECT_EQ(cell(3, "filter_completed_count"), "11");
    EXPECT_EQ(cell(3, "last_tpm_value"), "23");

    // Values are data, never SQL: not a column reference, not a second statement.
    const char* hostile = "cook_canceled_count\"; DROP TABLE AWS_TABLE; --'";
    // Column names become part of the SQL text, but values are bound, so the quotes and the
    // semicolon are stored as they stand.
    EXPECT_EQ(updateAwsTable(5, 2, "last_tpm_value", hostile), 1);
    EXPECT_EQ(cell(5, "last_tpm_value"), hostile);
    // A value that happens to be a column's name must stay a text and not fetch that column's
    // content.
    EXPECT_EQ(updateAwsTable(6, 2, "last_tpm_value", "cook_completed_count"), 1);
    EXPECT_EQ(cell(6, "last_tpm_value"), "cook_completed_count");

    // Only the table's own columns can be named; a bad call changes nothing.
    EXPECT_EQ(updateAwsTable(7, 2, "cook_completed_count=1,filter_completed_count", "9"), 0);
    // Three texts cannot be split into names and values, so the call returns 0 and writes nothing.
    EXPECT_EQ(updateAwsTable(7, 3, "cook_completed_count", "9", "x"), 0);
    EXPECT_EQ(updateAwsTable(7, 18, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
                             "q", "r"),
              0);
    // The date changes from run to run, so it is taken from the row itself.
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE WHERE fry_pot_id='7'")[0],
              (std::vector<std::string>{"7", cell(7, "prev_dispose_date"), "0", "0", "0", "0", "0", "0.0"}));
    // Twelve rows also show that the DROP TABLE inside the value never ran.
    EXPECT_EQ(query("SELECT COUNT(*) FROM AWS_TABLE")[0][0], "12");
}

TEST_F(CounterStoreTest, SelectLoadsOneFrypotAndTheSharedTexts)
{
    canlog_db_and_table_create();
    // Fourteen texts: seven names, then seven values. The values all differ, so a mixed-up column
    // would show.
    updateAwsTable(2, 14, "prev_dispose_date", "cook_completed_count", "cook_canceled_count", "filter_completed_count",
                   "filter_canceled_count", "ato_completed_count", "last_tpm_value", "1650000000", "11", "12", "13",
                   "14", "15", "27");
    updateAwsTable(3, 4, "prev_dispose_date", "last_tpm_value", "1660000000", "31");

    EXPECT_EQ(selectAwsTable(2, 2, "fry_pot_id", "2"), 1);
    // This is a copy, so it has to be fetched again after the next select to see the change.
    VatCounters counters = copyVatCounters();
    EXPECT_EQ(counters.cookCompleted[1], 11);
    EXPECT_EQ(counters.cookCanceled[1], 12);
    EXPECT_EQ(counters.filterCompleted[1], 13);
    EXPECT_EQ(counters.filterCanceled[1], 14);
    EXPECT_EQ(counters.atoCompleted[1], 15);
    EXPECT_EQ(counters.cookCompleted[2], 0) << "other frypots untouched";
    // The date and the TPM text exist once for all frypots and hold those of the row loaded last,
    // while the counts are kept per frypot.
    EXPECT_STREQ(counters.prevDisposeDateText, "1650000000");
    char tpm[20];
    copyLastTpmText(tpm, sizeof tpm);
    EXPECT_STREQ(tpm, "27");

    // Frypot 3's row replaces the texts, whatever frypot they came from.
    selectAwsTable(3, 2, "fry_pot_id", "3");
    counters = copyVatCounters();
    EXPECT_STREQ(counters.prevDisposeDateText, "1660000000");
    copyLastTpmText(tpm, sizeof tpm);
    EXPECT_STREQ(tpm, "31");
    // Loading frypot 3 replaced the texts but left frypot 2's counts in place.
    EXPECT_EQ(counters.cookCompleted[1], 11);

    // No row for frypot 0: nothing changes.
    selectAwsTable(0, 2, "fry_pot_id", "0");
    const VatCounters after = copyVatCounters();
    // Compares the counts and the texts in one go, so a change to any of them is noticed.
    EXPECT_EQ(std::memcmp(&after, &counters, sizeof after), 0);

    // Reads row 2 by itself: it returns that row's own texts although the shared ones now come
    // from frypot 3.
    const VatCounterRow row = readVatCounterRow(2);
    EXPECT_EQ(row.cookCompleted, 11);
    EXPECT_EQ(row.filterCanceled, 14);
    EXPECT_STREQ(row.prevDisposeDateText, "1650000000");
    EXPECT_STREQ(row.lastTpmText, "27");
}

TEST_F(CounterStoreTest, RaisedCountsSurviveARestart)
{
    canlog_db_and_table_create();
    EXPECT_EQ(raiseAwsTableCount(1, "cook_completed_count"), 1);
    EXPECT_EQ(raiseAwsTableCount(1, "cook_completed_count"), 2);
    EXPECT_EQ(raiseAwsTableCount(1, "filter_canceled_count"), 1);
    EXPECT_EQ(cell(1, "cook_completed_count"), "2");
    EXPECT_EQ(cell(1, "filter_canceled_count"), "1");

    // A new run starts with an empty mirror; the row is read back before it is raised.
    testing::internal::CaptureStdout();
    DbClose();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("CLOSING the can database before reboot \n"));
    // Stands for a new process. If the raise trusted the mirror, the next result would be 1 and
    // the stored 2 would be overwritten.
    resetVatCountersForTests();
    canlog_db_and_table_create();
    vacuumCanDb();
    EXPECT_EQ(raiseAwsTableCount(1, "cook_completed_count"), 3);
    EXPECT_EQ(cell(1, "cook_completed_count"), "3");
    EXPECT_EQ(cell(1, "filter_canceled_count"), "1");

    // Valid frypot numbers run from 1 to 12; outside that range nothing is raised and 0 comes
    // back.
    EXPECT_EQ(raiseAwsTableCount(0, "cook_completed_count"), 0);
    EXPECT_EQ(raiseAwsTableCount(13, "cook_completed_count"), 0);
    // last_tpm_value is a column of the table but not a count, so it can be updated but not
    // raised.
    EXPECT_EQ(raiseAwsTableCount(1, "last_tpm_value"), 0);
    EXPECT_EQ(cell(1, "last_tpm_value"), "0.0");
}

TEST_F(CounterStoreTest, CountsPastInt32AreHeldAtTheTopOnEveryWordSize)
{
    canlog_db_and_table_create();
    // One value lies just below the int32 maximum of 2147483647, the other far above it.
    updateAwsTable(2, 4, "cook_completed_count", "cook_canceled_count", "2147483646", "99999999999");
    EXPECT_EQ(raiseAwsTableCount(2, "cook_completed_count"), 2147483647);
    // The raise before reached the maximum; a plain increment would now overflow.
    EXPECT_EQ(raiseAwsTableCount(2, "cook_completed_count"), 2147483647); // not wrapped to a negative
    EXPECT_EQ(cell(2, "cook_completed_count"), "2147483647");
    // The oversized value is cut to the maximum, and that result also replaces it in the file.
    EXPECT_EQ(raiseAwsTableCount(2, "cook_canceled_count"), 2147483647); // a stored value past int
    EXPECT_EQ(cell(2, "cook_canceled_count"), "2147483647");
}

TEST_F(CounterStoreTest, ConcurrentRaisesLoseNone)
{
    canlog_db_and_table_create();
    constexpr int kThreads = 4;
    constexpr int kRaises = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run.
        threads.emplace_back([t] {
            for (int i = 0; i < kRaises; ++i) {
                // Reading, adding and writing have to be one step: if two threads both read 7,
                // both write 8 and one count is lost.
                raiseAwsTableCount(6, "cook_completed_count");
                // Another frypot's read in between must not disturb frypot 6's count.
                selectAwsTable(0, 2, "fry_pot_id", t % 2 == 0 ? "5" : "6");
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have finished before the totals are compared.
        thread.join();
    }
    // 4 threads with 50 raises give 200, expected in the file and in the mirror alike.
    EXPECT_EQ(cell(6, "cook_completed_count"), std::to_string(kThreads * kRaises));
    EXPECT_EQ(copyVatCounters().cookCompleted[5], kThreads * kRaises);
}

TEST_F(CounterStoreTest, DisposalResetsTheFiveCountsAndSetsTheDate)
{
    canlog_db_and_table_create();
    updateAwsTable(5, 12, "cook_completed_count", "cook_canceled_count", "filter_completed_count",
                   "filter_canceled_count", "ato_completed_count", "last_tpm_value", "3", "4", "5", "6", "7", "42");
    updateAwsTable(4, 2, "cook_completed_count", "8");
    // Brings the old counts into the mirror first, so the zeros checked there have to come from
    // the reset.
    selectAwsTable(0, 2, "fry_pot_id", "5");

    EXPECT_EQ(resetCountsAfterDisposal(5, 1700000123), 1);
    // Only the five counts and the date change; the last TPM value, 42, survives a disposal.
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE WHERE fry_pot_id='5'")[0],
              (std::vector<std::string>{"5", "1700000123", "0", "0", "0", "0", "0", "42"}));
    EXPECT_EQ(cell(4, "cook_completed_count"), "8");
    const VatCounters counters = copyVatCounters();
    // The list holds pointers to the five arrays inside the copy, so the copy must outlive the
    // loop. Index 4 is frypot 5.
    for (const auto* table : {counters.cookCompleted, counters.cookCanceled, counters.filterCompleted,
                              counters.filterCanceled, counters.atoCompleted}) {
        EXPECT_EQ(table[4], 0);
    }
    EXPECT_STREQ(counters.prevDisposeDateText, "1700000123");
    for (const char* column : kCounts) {
        // Starting again at 1 shows that neither the row nor the mirror brings an old count back.
        EXPECT_EQ(raiseAwsTableCount(5, column), 1) << column;
    }
}

TEST_F(CounterStoreTest, UnopenableStoreIsLoggedAndSkipped)
{
    // The working directory is gone, so canlog.db cannot be created.
    ASSERT_EQ(rmdir(directory.path().c_str()), 0);
    testing::internal::CaptureStdout();
    // Each call tries to open the store for itself and reports failure by returning 0, so the
    // callers go on without counters.
    EXPECT_EQ(canlog_db_and_table_create(), 0);
    EXPECT_EQ(updateAwsTable(1, 2, "cook_completed_count", "1"), 0);
    EXPECT_EQ(selectAwsTable(1, 2, "fry_pot_id", "1"), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Can't open database: unable to open database file\n"));
    EXPECT_THAT(log, HasSubstr("Data base not opened due to some reasons\n"));
}

TEST_F(CounterStoreTest, FailedStatementIsLoggedWithItsQuery)
{
    // The view takes the table's name, so the database opens normally and only the statement
    // fails.
    query("CREATE VIEW AWS_TABLE AS SELECT 1 AS fry_pot_id;"); // a view cannot be altered or updated
    testing::internal::CaptureStdout();
    updateAwsTable(1, 2, "cook_completed_count", "1");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("CAN database->SQL error in aws : "));
    // The log shows the statement with its placeholder, since the value is bound and never part of
    // the text.
    EXPECT_THAT(log, HasSubstr("query [UPDATE AWS_TABLE set cook_completed_count=?where fry_pot_id=1]"));
}

} // namespace
