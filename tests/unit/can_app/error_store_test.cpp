// The error store, its mirror and the two clearing checks, with a real error.db in a temporary
// file: rows, raised and cleared event texts compared whole.
#include "clock.h"
#include "events/cloud_events.h"
#include "events/error_report.h"
#include "model_test_support.h"
#include "store_test_support.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using modeltest::frame;
using modeltest::ModelTest;
using namespace std::chrono_literals;

// The vats' READY flags as the checks see them, by frypot id.
std::array<int16_t, 13> readyFlags{};
int16_t readyFlag(int id) { return id >= 1 && id <= 12 ? readyFlags[id] : 0; }
void clearReadyFlag(int id) { readyFlags[id] = 0; }

class ErrorStoreTest : public ModelTest {
protected:
    // UI 1 one full vat (frypot 1), UI 2 a split vat (frypots 2 and 3).
    void SetUp() override
    {
        ModelTest::SetUp();
        setUpFryer({1, 2});
        setEventSinkForTests([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(text);
            changed.notify_all();
        });
        readyFlags.fill(0);
        setErrorCheckSink({senderrorclearpacket, readyFlag, clearReadyFlag});
        setErrorCheckPauseForTests([] {});
        ASSERT_EQ(errorDbAndTableCreate(), 1);
    }

    void TearDown() override
    {
        cancelErrorChecksForTests();
        setErrorCheckPauseForTests({});
        setErrorCheckSink({});
        gwclock::setDivisor(1);
        ModelTest::TearDown();
    }

    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    // Waits (generously) until `count` texts have been sent since the last take.
    bool waitEvents(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
    }

    std::string error(int frypotId, int code, int type, int raised)
    {
        return "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"error\",\"logData\":\"4,77," +
               std::to_string(modeltest::kEpoch) + "," + std::to_string(frypotId) + "," + std::to_string(code) +
               "," + std::to_string(type) + "," + std::to_string(raised) + "\"}";
    }

    // UI_ERROR_REPORT of UI `ui` with the code in data[6] and the selector in data[7] bits 6-7.
    void report(int ui, uint8_t code, uint8_t selector)
    {
        processUiErrorReport(frame(static_cast<canid_t>(0x10C + ui), {0, 0, 0, 0, 0, 0, code,
                                                                         static_cast<uint8_t>(selector << 6)}));
    }

    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (const auto& row : storetest::queryFile(
                 errorDbPath, "SELECT frypotid||'|'||errorvalue||'|'||errortype FROM ERROR_TABLE ORDER BY ROWID")) {
            out.push_back(row.at(0));
        }
        return out;
    }

    void seed(const std::vector<std::string>& values)
    {
        std::string sql = "BEGIN;";
        for (const std::string& v : values) {
            sql += "INSERT INTO ERROR_TABLE values(" + v + ");";
        }
        storetest::queryFile(errorDbPath, sql + "COMMIT;");
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

TEST(ErrorType, TypeOneCodes)
{
    const std::set<int> typeOne = {13, 16, 17, 18, 19, 25, 27, 28, 33, 36, 41, 46,
                                   51, 52, 53, 54, 55, 59, 61, 62, 65, 66, 67, 69};
    for (int code = 0; code <= 300; ++code) {
        EXPECT_EQ(isErrorType1(static_cast<uint16_t>(code)), typeOne.count(code) ? 1 : 0) << code;
    }
}

TEST_F(ErrorStoreTest, OperationsKeepRowNumbersDenseAndValuesBound)
{
    EXPECT_EQ(insertErrorRecord("1", "5", "0"), 1);
    EXPECT_EQ(insertErrorRecord("2'); DROP TABLE ERROR_TABLE;--", "7", "0"), 1);
    EXPECT_EQ(insertErrorRecord("3", "41", "1"), 1);
    EXPECT_EQ(errorDbAndTableCreate(), 1) << "a second start keeps the table";
    EXPECT_EQ(getTableRowCount(kErrorTable), 3);
    EXPECT_EQ(getTableRowCount("AWS_TABLE"), 0) << "only the store's own table";

    ErrorRecord row;
    EXPECT_EQ(readErrorRecord(row, 3), 1);
    EXPECT_STREQ(row.frypotId, "3");
    EXPECT_STREQ(row.errorValue, "41");
    EXPECT_STREQ(row.errorType, "1");
    EXPECT_TRUE(errorRecordExists("2'); DROP TABLE ERROR_TABLE;--", "7"));

    EXPECT_EQ(deleteErrorRecord("2'); DROP TABLE ERROR_TABLE;--", "7"), 1);
    EXPECT_EQ(readErrorRecord(row, 2), 0) << "row 2 is gone until the VACUUM";
    EXPECT_EQ(vacuumErrorDb(), 1);
    EXPECT_EQ(readErrorRecord(row, 2), 1);
    EXPECT_STREQ(row.errorValue, "41");
    EXPECT_EQ(readErrorRecord(row, 3), 0);
    EXPECT_FALSE(errorRecordExists("1", "41"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|5|0", "3|41|1"}));

    // a hole in the row numbers ends a load: the rows before it are in the mirror
    seed({"'4','6','0'", "'4','7','0'"});
    storetest::queryFile(errorDbPath, "DELETE FROM ERROR_TABLE WHERE errorvalue='6'");
    {
        std::lock_guard<std::mutex> lock(errorMirrorMutex());
        EXPECT_EQ(ReadingDBErrorcodes(), 2);
    }
    EXPECT_STREQ(errorMirrorEntry(2).CODE, "41");
    EXPECT_STREQ(errorMirrorEntry(3).CODE, "");
}

TEST_F(ErrorStoreTest, AReportIsRaisedEveryTimeAndStoredOnce)
{
    processUiErrorReport(frame(0x10D, {0, 0, 0, 0, 0, 0, 0x29, 0xC0}));
    EXPECT_EQ(taken(), std::vector<std::string>{error(0, 41, 1, 1)});
    EXPECT_EQ(rows(), std::vector<std::string>{"0|41|1"});

    resetRepeatFlagsOnLoad = 1; // as after a start: the first complete load clears it
    processUiErrorReport(frame(0x10D, {0, 0, 0, 0, 0, 0, 0x29, 0xC0}));
    EXPECT_EQ(resetRepeatFlagsOnLoad.load(), 0);
    EXPECT_EQ(taken(), std::vector<std::string>{error(0, 41, 1, 1)});
    EXPECT_EQ(rows(), std::vector<std::string>{"0|41|1"});
    EXPECT_EQ(errorMirrorEntry(1).RepeatFlag, 1);
    EXPECT_EQ(errorMirrorEntry(1).RecCnt, 1);

    // another code of the same frypot is another row; the silence errors keep one row per code
    report(2, 5, 0);
    report(2, 15, 0);
    senderrorpacket(0, 64, 1);
    senderrorpacket(0, 53, 0);
    senderrorpacket(0, 64, 1);
    senderrorpacket(0, 53, 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"0|41|1", "3|5|0", "3|15|0", "0|64|1", "0|53|0"}));
    EXPECT_EQ(taken().size(), 6U);
    EXPECT_STREQ(errorMirrorEntry(4).CODE, "64");
    EXPECT_EQ(errorMirrorEntry(4).RepeatFlag, 1);
}

TEST_F(ErrorStoreTest, SelectorsChooseTheFrypot)
{
    struct Case {
        int ui;
        uint8_t selector;
        int frypotId;
    } cases[] = {
        {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 3, 0}, // a full vat is the UI's second record
        {2, 1, 2}, {2, 0, 3}, {2, 2, 3}, {2, 3, 0},
        {3, 0, 0}, {6, 1, 0},                       // UIs without records
    };
    for (const Case& c : cases) {
        report(c.ui, 7, c.selector);
        EXPECT_EQ(taken(), std::vector<std::string>{error(c.frypotId, 7, 0, 1)}) << c.ui << "/" << int(c.selector);
    }
}

TEST_F(ErrorStoreTest, PowerOnCheckClearsFryerLevelErrorsNotReportedAgain)
{
    testing::internal::CaptureStdout();
    rebootErrorHandler();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No Error to Clear"), std::string::npos);

    seed({"'0','5','0'", "'2','7','0'", "'0','41','1'", "'0','64','1'"});
    resetRepeatFlagsOnLoad = 1;
    report(1, 41, 3);
    taken();
    rebootErrorHandler();
    EXPECT_EQ(taken(), (std::vector<std::string>{error(0, 5, 0, 0), error(0, 64, 1, 0)}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"2|7|0", "0|41|1"}));
}

TEST_F(ErrorStoreTest, AReportDuringACheckKeepsItsError)
{
    // 0/8 was reported again before the check; the fryer reports 0/6 again right after the
    // check cleared 0/5 and the rows moved up: both counts stay with their errors
    seed({"'0','5','0'", "'0','6','0'", "'0','8','0'", "'0','9','0'"});
    report(1, 8, 3);
    taken();
    int pauses = 0;
    setErrorCheckPauseForTests([&] {
        if (++pauses == 1)
            report(1, 6, 3);
    });
    rebootErrorHandler();
    EXPECT_EQ(taken(), (std::vector<std::string>{error(0, 5, 0, 0), error(0, 6, 0, 1), error(0, 9, 0, 0)}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"0|6|0", "0|8|0"}));
}

TEST_F(ErrorStoreTest, VatReadyCheckClearsOneErrorPerReadyVat)
{
    seed({"'3','5','0'", "'3','9','0'", "'2','4','0'", "'0','1','0'"});
    readyFlags[1] = 1; // READY without errors of its own: it keeps no other vat's errors
    readyFlags[3] = 1;
    storePrevErrRepeatFlags();
    Checkerror_handler();
    EXPECT_EQ(taken(), std::vector<std::string>{error(3, 5, 0, 0)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"3|9|0", "2|4|0", "0|1|0"}));
    EXPECT_EQ(readyFlags[3], 0);
    EXPECT_EQ(readyFlags[1], 1);

    // frypot 2: reported again since it became READY (kept), or only before (cleared)
    readyFlags[2] = 1;
    storePrevErrRepeatFlags();
    report(2, 4, 1);
    taken();
    Checkerror_handler();
    EXPECT_EQ(taken(), std::vector<std::string>{});
    EXPECT_EQ(readyFlags[2], 1);

    storePrevErrRepeatFlags(); // the next OFF-to-READY change, no report since
    Checkerror_handler();
    EXPECT_EQ(taken(), std::vector<std::string>{error(2, 4, 0, 0)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"3|9|0", "0|1|0"}));
}

TEST_F(ErrorStoreTest, TheMirrorLeavesRowsBeyondItsRoomAlone)
{
    std::vector<std::string> values;
    for (int k = 1; k <= kErrorMirrorRows; ++k)
        values.push_back("'1','" + std::to_string(k) + "','0'");
    values.push_back("'0','900','0'");
    values.push_back("'0','901','0'");
    seed(values);

    senderrorpacket(0, 900, 0); // stored beyond the mirror: raised, not stored twice
    EXPECT_EQ(taken(), std::vector<std::string>{error(0, 900, 0, 1)});
    EXPECT_EQ(getTableRowCount(kErrorTable), kErrorMirrorRows + 2);
    EXPECT_STREQ(errorMirrorEntry(kErrorMirrorRows).CODE, std::to_string(kErrorMirrorRows).c_str());

    rebootErrorHandler(); // frypot 1's rows stay, and the fryer-level rows are never reached
    EXPECT_EQ(taken(), std::vector<std::string>{});
    EXPECT_EQ(getTableRowCount(kErrorTable), kErrorMirrorRows + 2);
}

TEST_F(ErrorStoreTest, ArmingReplacesThePendingCheck)
{
    gwclock::setDivisor(100); // 120 s become 1.2 s
    seed({"'0','5','0'", "'1','7','0'"});
    readyFlags[1] = 1;
    armRebootErrorCheck();
    armVatReadyErrorCheck();
    ASSERT_TRUE(waitEvents(1));
    cancelErrorChecksForTests(); // nothing else was pending: the power-on check never runs
    EXPECT_EQ(taken(), std::vector<std::string>{error(1, 7, 0, 0)});
    EXPECT_EQ(rows(), std::vector<std::string>{"0|5|0"});
}

TEST_F(ErrorStoreTest, ACheckArmedWhileOneRunsStartsAfterIt)
{
    gwclock::setDivisor(100);
    seed({"'0','5','0'", "'0','6','0'", "'1','7','0'"});
    readyFlags[1] = 1;
    int pauses = 0;
    setErrorCheckPauseForTests([&] {
        if (++pauses == 1)
            armVatReadyErrorCheck();
    });
    armRebootErrorCheck();
    ASSERT_TRUE(waitEvents(3));
    cancelErrorChecksForTests();
    EXPECT_EQ(taken(), (std::vector<std::string>{error(0, 5, 0, 0), error(0, 6, 0, 0), error(1, 7, 0, 0)}));
    EXPECT_EQ(rows(), std::vector<std::string>{});
}

} // namespace
