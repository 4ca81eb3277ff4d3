// The update-state store against a real upgradelog.db in a temporary folder, with a private
// named semaphore (never the real "/upgradedbsem").
#include "store_test_support.h"

#include "common/clock.h"
#include "model/software_type.h"
#include "stores/upgrade_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the update-state store on a real database file and a real named semaphore, and checks its
// one-row table from outside. Tests go through the store's own functions to write, then read back
// with cell() or query(), which open the file directly and take no semaphore, so they work while
// another holder has it. expectedColumns() gives the layout in creation order, on which the
// comparisons of whole rows rest. Most tests start with initAndCapture(), because the table and
// the semaphore come from that call; some put an older table or a stuck semaphore in place first.
std::vector<std::string> expectedColumns()
{
    std::vector<std::string> names;
    for (const char* kind : {"tz7700", "menu", "sib", "vib", "fib", "uib", "oqs", "ocd", "controller"}) {
        for (const char* suffix : {"_file_name", "_sender_mail", "_request_id", "_file_key"}) {
            names.push_back(std::string(kind) + suffix);
        }
    }
    for (const char* state :
         {"file_transfer_state", "file_sw_failed_state", "file_menu_failed_state", "software_version_tag"}) {
        names.emplace_back(state);
    }
    return names;
}

class UpgradeStoreTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;
    std::string dbPath;
    std::string semName = "/upgradedbsem_test_" + std::to_string(getpid());
    // Kept so that TearDown can undo a test that speeds up the clock; the divisor is shared by the
    // whole process.
    int divisorBefore = gwclock::divisor();

    void SetUp() override
    {
        ASSERT_TRUE(directory.ready());
        dbPath = directory.path() + "/upgradelog.db";
        // Removes a semaphore left by a run that broke off, whose count could be 0. The reset
        // comes before the new names are set, so the store starts as in a fresh process.
        sem_unlink(semName.c_str());
        resetUpgradeStoreForTests();
        setUpgradeStoreForTests(dbPath.c_str(), semName.c_str());
    }
    void TearDown() override
    {
        resetUpgradeStoreForTests();
        sem_unlink(semName.c_str());
        gwclock::setDivisor(divisorBefore);
    }

    // Expects the start to succeed and returns its log. GoogleTest allows one stdout capture at a
    // time, so a test must not hold its own around this call.
    std::string initAndCapture()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(upgradeSemaphoreAndDBInit(), 1);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::vector<std::string>> query(const std::string& sql) { return storetest::queryFile(dbPath, sql); }

    std::vector<std::string> columns()
    {
        std::vector<std::string> names;
        for (const auto& row : query("SELECT name FROM pragma_table_info('file_info_table')")) {
            names.push_back(row.at(0));
        }
        return names;
    }

    // Anything but one row with one value gives text such as "<0 rows>", which makes a lost or
    // doubled row visible in the failure message.
    std::string cell(const std::string& column)
    {
        const auto rows = query("SELECT " + column + " FROM file_info_table");
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
    }

    // Gives 1 when the semaphore is free, 0 when it is held and -1 when the name does not exist;
    // opening without O_CREAT never creates it.
    int semaphoreCount()
    {
        sem_t* sem = sem_open(semName.c_str(), 0);
        if (sem == SEM_FAILED) {
            return -1;
        }
        int value = -1;
        sem_getvalue(sem, &value);
        sem_close(sem);
        return value;
    }
};

TEST_F(UpgradeStoreTest, FirstStartCreatesTheSemaphoreAndOneSeededRowSecondStartReusesBoth)
{
    const std::string first = initAndCapture();
    EXPECT_THAT(first, Not(HasSubstr("using existing semaphore")));
    EXPECT_THAT(first, HasSubstr(" Sem-open success"));
    EXPECT_THAT(first, HasSubstr("sem-lock success"));
    EXPECT_THAT(first, Not(HasSubstr(" unable to get the lock")));
    EXPECT_THAT(first, HasSubstr("Unlock Sucess"));
    EXPECT_THAT(first, HasSubstr("\ntable not exist\nCB COUNT(*)=0\n"));
    EXPECT_EQ(semaphoreCount(), 1);

    const std::vector<std::string> names = expectedColumns();
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(columns(), names);
    const auto rows = query("SELECT * FROM file_info_table");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 40u);
    // Nine kinds with four columns each make the first 36, seeded with "NA". The four state
    // columns after them are seeded with "0".
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(rows[0][i], i < 36 ? "NA" : "0") << names[i];
    }
    const auto types = query("SELECT DISTINCT type FROM pragma_table_info('file_info_table')");
    EXPECT_EQ(types, (std::vector<std::vector<std::string>>{{"varchar"}}));

    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "3"), 1);
    // Reset and set again imitate a new process: the store forgets its handles while the file and
    // the named semaphore stay. The tag 3 shows below whether the second start seeded the row
    // anew.
    resetUpgradeStoreForTests();
    setUpgradeStoreForTests(dbPath.c_str(), semName.c_str());
    const std::string second = initAndCapture();
    EXPECT_THAT(second, HasSubstr("using existing semaphore"));
    EXPECT_THAT(second, HasSubstr("table already exist"));
    EXPECT_THAT(second, Not(HasSubstr("table not exist")));
    EXPECT_EQ(query("SELECT COUNT(*) FROM file_info_table")[0][0], "1");
    EXPECT_EQ(cell("software_version_tag"), "3");
    EXPECT_EQ(runUpgradeDbVacuum(), 1);
    EXPECT_EQ(cell("software_version_tag"), "3");
}

TEST_F(UpgradeStoreTest, OlderTableGetsItsMissingColumnsWithDefaultsAndKeepsItsValues)
{
    // Four of the forty columns, with values that differ from the seeds so that an overwrite would
    // show.
    query("CREATE TABLE file_info_table(tz7700_file_name varchar, menu_file_name varchar, "
          "file_transfer_state varchar, file_sw_failed_state varchar);"
          "INSERT INTO file_info_table VALUES('tz.bin','MENU.cbr','1','3');");
    const std::string log = initAndCapture();
    EXPECT_THAT(log, HasSubstr("table already exist"));

    const auto present = columns();
    EXPECT_EQ(present.size(), 40u);
    // Searched by name rather than compared in order, because the table began with four columns
    // that do not follow the order of a new one.
    for (const std::string& name : expectedColumns()) {
        EXPECT_NE(std::find(present.begin(), present.end(), name), present.end()) << name;
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM file_info_table")[0][0], "1");
    EXPECT_EQ(cell("tz7700_file_name"), "tz.bin");
    EXPECT_EQ(cell("menu_file_name"), "MENU.cbr");
    EXPECT_EQ(cell("file_transfer_state"), "1");
    EXPECT_EQ(cell("file_sw_failed_state"), "3");
    EXPECT_EQ(cell("software_version_tag"), "0");
    EXPECT_EQ(cell("file_menu_failed_state"), "0");
    EXPECT_EQ(cell("controller_file_key"), "NA");
}

TEST_F(UpgradeStoreTest, TableLeftWithoutItsRowGetsTheSeedRow)
{
    // A table with a column missing and no row at all: the start has to add the other columns and
    // then insert the seed row, or the update below would find no row to change.
    query("CREATE TABLE file_info_table(software_version_tag varchar);");
    initAndCapture();
    EXPECT_EQ(query("SELECT COUNT(*) FROM file_info_table")[0][0], "1");
    EXPECT_EQ(cell("software_version_tag"), "0");
    EXPECT_EQ(cell("uib_sender_mail"), "NA");
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "2"), 1);
    uint8_t tag = 0;
    EXPECT_EQ(readSoftwareVersionTag(tag), 1);
    EXPECT_EQ(tag, 2);
}

TEST_F(UpgradeStoreTest, UpdatesAreReadBackAndValuesAreStoredAsGiven)
{
    initAndCapture();
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "2"), 1);
    uint8_t tag = 0;
    EXPECT_EQ(readSoftwareVersionTag(tag), 1);
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(cell("software_version_tag"), "2");

    // The count takes in names and values together, and the names come first: name i belongs to
    // value i + 3. So file_sw_failed_state gets "3" and the other two get "1".
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 6, "file_sw_failed_state", "file_menu_failed_state",
                                  "file_transfer_state", "3", "1", "1"),
              1);
    // Started at 9, a value not stored, so a read that leaves the byte alone would be noticed. The
    // second argument picks the column: 0 for the menu, 1 for the software.
    uint8_t menu = 9;
    uint8_t sw = 9;
    EXPECT_EQ(readFileFailedState(menu, 0), 1);
    EXPECT_EQ(readFileFailedState(sw, 1), 1);
    EXPECT_EQ(menu, 1);
    EXPECT_EQ(sw, 3);
    EXPECT_EQ(cell("file_transfer_state"), "1");
    EXPECT_EQ(updateUpgradeColumn("file_transfer_state", "0"), 1);
    EXPECT_EQ(cell("file_transfer_state"), "0");

    uint8_t untouched = 7;
    // A selector outside 0 and 1 returns 0 and leaves the out byte as it was.
    EXPECT_EQ(readFileFailedState(untouched, 2), 0);
    EXPECT_EQ(readFileFailedState(untouched, -1), 0);
    EXPECT_EQ(untouched, 7);

    // A value is data, whatever its characters.
    const char* hostile = "2\"; DROP TABLE file_info_table; --'";
    EXPECT_EQ(updateUpgradeColumn("menu_file_name", hostile), 1);
    EXPECT_EQ(cell("menu_file_name"), hostile);
    EXPECT_EQ(cell("software_version_tag"), "2");
}

TEST_F(UpgradeStoreTest, MalformedUpdatesChangeNothing)
{
    initAndCapture();
    EXPECT_EQ(updateUpgradeColumn("no_such_column", "1"), 0);
    // Column names become part of the statement and cannot be bound as values, so a name that
    // smuggles in a second assignment has to be refused as unknown.
    EXPECT_EQ(updateUpgradeColumn("software_version_tag=1,file_transfer_state", "1"), 0);
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", nullptr), 0);
    EXPECT_EQ(updateUpgradeColumn("AWS_TABLE", 2, "software_version_tag", "1"), 0);
    // An odd count leaves a name without its value, and a count of 0 has nothing to set.
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 1, "software_version_tag"), 0);
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 0u), 0);
    // One unknown name refuses the whole update: the tag, though valid and named first, keeps its
    // "0".
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 4, "software_version_tag", "bogus", "1", "1"), 0);
    EXPECT_EQ(cell("software_version_tag"), "0");
}

TEST_F(UpgradeStoreTest, FortyPairsInOneUpdate)
{
    initAndCapture();
    const std::vector<std::string> names = expectedColumns();
    std::vector<std::string> values;
    for (size_t i = 0; i < names.size(); ++i) {
        values.push_back("v" + std::to_string(i));
    }
    // Built by hand: a variadic call needs its arguments spelt out.
    auto arg = [&](size_t i) { return i < 40 ? names[i].c_str() : values[i - 40].c_str(); };
// Spells out eight neighbouring arguments. Ten uses give 80: arg(0) to arg(39) are the names,
// arg(40) to arg(79) their values. The pointers stay valid because neither vector changes until
// the calls are done.
#define A8(b) arg(b), arg(b + 1), arg(b + 2), arg(b + 3), arg(b + 4), arg(b + 5), arg(b + 6), arg(b + 7)
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 80, A8(0), A8(8), A8(16), A8(24), A8(32), A8(40), A8(48), A8(56),
                                  A8(64), A8(72)),
              1);
    // 41 pairs are refused, and the check of the row below shows that the earlier values are still
    // in place.
    EXPECT_EQ(updateUpgradeColumn(kUpgradeTable, 82, A8(0), A8(8), A8(16), A8(24), A8(32), A8(40), A8(48), A8(56),
                                  A8(64), A8(72), arg(0), arg(40)),
              0);
#undef A8
    const auto rows = query("SELECT * FROM file_info_table");
    ASSERT_EQ(rows.size(), 1u);
    // SELECT * follows the order of creation, which is that of expectedColumns(), so value i must
    // stand in column i.
    EXPECT_EQ(rows[0], values);
}

TEST_F(UpgradeStoreTest, UnopenableFileLeavesTheOutByteAndReportsOnStandardError)
{
    initAndCapture();
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "4"), 1);
    const std::string missing = directory.path() + "/no/such/folder/upgradelog.db";
    // Only the path changes, without a reset, so the store goes on with the semaphore it already
    // has.
    setUpgradeStoreForTests(missing.c_str(), semName.c_str());

    uint8_t tag = 9;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(readSoftwareVersionTag(tag), 0);
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "1"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tag, 9);
    EXPECT_THAT(err, HasSubstr("Can't open database: unable to open database file\n"));
    EXPECT_THAT(out, HasSubstr("Data base not opened due to some reasons\n"));
    // the semaphore was given back after each failed open
    EXPECT_EQ(semaphoreCount(), 1);

    // With the path back, the 4 written before is read, so the failed update left no trace.
    setUpgradeStoreForTests(dbPath.c_str(), semName.c_str());
    EXPECT_EQ(readSoftwareVersionTag(tag), 1);
    EXPECT_EQ(tag, 4);
}

TEST_F(UpgradeStoreTest, StuckSemaphoreIsFreedByTheTimedWait)
{
    // Created with a count of 0, as if a holder had died without giving it back. sem_close drops
    // just this handle; the name and its 0 remain for the store to find.
    sem_t* stuck = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(stuck, SEM_FAILED);
    sem_close(stuck);
    gwclock::setDivisor(50); // the 10 s wait takes 200 ms

    const std::string log = initAndCapture();
    EXPECT_THAT(log, HasSubstr("using existing semaphore"));
    // After the wait runs out the start goes on without the lock, and its unlock at the end raises
    // the count from 0 to 1. From there on the semaphore works normally, as the update below
    // shows.
    EXPECT_THAT(log, HasSubstr(" unable to get the lock"));
    EXPECT_THAT(log, Not(HasSubstr("sem-lock success")));
    EXPECT_THAT(log, HasSubstr("Unlock Sucess"));
    EXPECT_EQ(semaphoreCount(), 1);
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "1"), 1);
    EXPECT_EQ(cell("software_version_tag"), "1");
    EXPECT_EQ(semaphoreCount(), 1);
}

TEST_F(UpgradeStoreTest, OperationsWaitForTheSemaphore)
{
    initAndCapture();
    sem_t* other = sem_open(semName.c_str(), 0);
    ASSERT_NE(other, SEM_FAILED);
    ASSERT_EQ(sem_wait(other), 0); // another holder, as a second process would be
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        updateUpgradeColumn("software_version_tag", "3");
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // cell() reads the file without the semaphore, so it can look while the writer is still
    // waiting.
    EXPECT_EQ(cell("software_version_tag"), "0");
    // Given back before the join, since the writer is waiting for it.
    sem_post(other);
    writer.join();
    EXPECT_EQ(cell("software_version_tag"), "3");
    sem_close(other);
}

TEST_F(UpgradeStoreTest, ConcurrentUpdatesLoseNothing)
{
    initAndCapture();
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    // Each of these two threads has a column of its own, so the value it reads must be the one it
    // has just written. A mismatch would mean that another thread's update overwrote it.
    auto writeAndReadBack = [&failures](const char* column, int which) {
        for (int i = 0; i < kRounds; ++i) {
            const std::string value = std::to_string(i % 5);
            if (updateUpgradeColumn(column, value.c_str()) != 1) {
                ++failures;
            }
            uint8_t read = 99;
            if (readFileFailedState(read, which) != 1 || read != i % 5) {
                ++failures;
            }
        }
    };
    std::thread menu(writeAndReadBack, "file_menu_failed_state", 0);
    std::thread sw(writeAndReadBack, "file_sw_failed_state", 1);
    std::thread tag([&failures] {
        for (int i = 0; i < kRounds; ++i) {
            if (updateUpgradeColumn("software_version_tag", std::to_string(1 + i % 4).c_str()) != 1) {
                ++failures;
            }
        }
    });
    menu.join();
    sw.join();
    tag.join();
    // Checked after the joins, when no thread can still add to the count.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cell("file_menu_failed_state"), std::to_string((kRounds - 1) % 5));
    EXPECT_EQ(cell("file_sw_failed_state"), std::to_string((kRounds - 1) % 5));
    // The last round has i = 59, so the tag ends at 1 + 59 % 4 = 4, and the two state columns end
    // at 59 % 5 = 4.
    EXPECT_EQ(cell("software_version_tag"), std::to_string(1 + (kRounds - 1) % 4));
    EXPECT_EQ(semaphoreCount(), 1);
}

TEST_F(UpgradeStoreTest, CloseKeepsTheSemaphoreForTheNextRunAndStopsFurtherAccess)
{
    initAndCapture();
    testing::internal::CaptureStdout();
    closeUpgradeStore();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("CLOSING UPGRADEDB.. \n"));
    EXPECT_THAT(log, HasSubstr("CLOSING semaphore before reboot.. \n"));
    EXPECT_THAT(log, HasSubstr("semaphore close success..\n"));
    // Closing drops the store's handle but not the name, so the semaphore is still there, and
    // free, for a later start.
    EXPECT_EQ(semaphoreCount(), 1);

    // After the close, updates and reads return 0. The file keeps its "0" and the out byte its 5.
    EXPECT_EQ(updateUpgradeColumn("software_version_tag", "2"), 0);
    uint8_t tag = 5;
    EXPECT_EQ(readSoftwareVersionTag(tag), 0);
    EXPECT_EQ(tag, 5);
    EXPECT_EQ(cell("software_version_tag"), "0");

    testing::internal::CaptureStdout();
    // closeUpgradeStore has already closed the semaphore, so a second close reports a failure
    // instead of repeating it.
    semaphoreClose();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("semaphore close FAILED..\n"));
}

TEST_F(UpgradeStoreTest, SoftwareTypeComparesWithAndStoresTheStoredTag)
{
    initAndCapture();
    // Static, so the counter outlives the test body in case the stopper is called later. The test
    // compares differences to before rather than absolute counts.
    static std::atomic<int> stops{0};
    setCloudAgentStopperForTests([] { ++stops; });
    // With empty functions the tag goes through the store under test, as the cell() check below
    // shows.
    setSoftwareTagStoreForTests({}, {});
    resetSoftwareTypeForTests();
    const int before = stops.load();

    ASSERT_EQ(updateUpgradeColumn("software_version_tag", "1"), 1);
    testing::internal::CaptureStdout();
    // Type 20 belongs to tag 2. The stored tag is 1, so the new one is written and the agent is
    // stopped once. Type 21 maps to tag 2 as well and changes nothing.
    setSoftwareType(20);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Restart the AWS Application,Software version tag changed from 1 to 2\n"));
    EXPECT_EQ(cell("software_version_tag"), "2");
    EXPECT_EQ(stops.load() - before, 1);

    // Same edition again: the stored tag matches, nothing is ended.
    setSoftwareType(21);
    EXPECT_EQ(stops.load() - before, 1);

    // The tag from an earlier run counts too.
    ASSERT_EQ(updateUpgradeColumn("software_version_tag", "3"), 1);
    testing::internal::CaptureStdout();
    setSoftwareType(3);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Software version tag changed")));
    EXPECT_EQ(getSoftwareType(), 3);
    EXPECT_EQ(stops.load() - before, 1);
    resetSoftwareTypeForTests();
}

} // namespace
