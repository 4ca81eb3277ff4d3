// Filtration tracking: frames through the dispatcher, event texts compared whole, counts read
// back from canlog.db in a temporary working directory.
#include "model_test_support.h"
#include "store_test_support.h"

#include "dispatch/can_dispatch.h"
#include "model/filtration.h"
#include "model/software_type.h"
#include "services/timer.h"
#include "stores/counter_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using modeltest::frame;
using storetest::cell;
using storetest::query;

// Frames are built as the bus would carry them, passed to the CAN dispatcher under a test clock,
// and judged by three results: the event texts in sent, the count columns of AWS_TABLE, and the
// filter mode and tracking flags. The filtration state, vat counters, TPM request flag and table
// outlive a single frame, so the fixture resets them before each run, and the table-driven tests
// repeat that reset between their rows. Two tests run many short frame sequences, one of them
// across UI software types. The last two follow a disposal through completion and cancellation and
// compare the whole table row.
constexpr long kEpoch = modeltest::kEpoch;
// Kept as text because it is written into SQL, then expected unchanged inside disposeFiltration
// texts and in the prev_dispose_date column.
constexpr const char* kSeedDate = "1690000000";

// data[0] of the test fryer: UI 1 holds one full vat (frypot 1), UI 2 a split pair (2, 3).
constexpr uint8_t kFrypot1 = 0x01;  // UI 1, selector 0: its second vat
constexpr uint8_t kFrypot2 = 0x42;  // UI 2, selector 1: its first vat
constexpr uint8_t kFrypot3 = 0x02;  // UI 2, selector 0: its second vat
constexpr uint8_t kNoFrypot = 0x08; // UI 4 is not on this fryer

// In the scenarios phase 1 starts an operation and phase 2 ends it. Phase 3 depends on the code:
// it completes codes 9 and 23, and with code 2 it prepares the cancel flag that a step (1, 1) then
// sets.
struct can_frame filtration(uint8_t vat, uint8_t code, uint8_t phase) { return frame(0x025, {vat, code, phase}); }
struct can_frame filtrationStep(uint8_t vat, uint8_t code1, uint8_t code2) { return frame(0x026, {vat, code1, code2}); }
// The reported mode is one above the code: code 0 gives mode 1 and code 3 gives mode 4. The
// scenarios show vat 0xFF and code 5 being dropped.
struct can_frame filterMode(uint8_t vat, uint8_t code) { return frame(0x193, {vat, 0, code}); }
// The value is held until the next filterCycle event takes it. Values 0 and 0xFF are dropped.
struct can_frame filterExtra(uint8_t value) { return frame(0x1E0, {value}); }
// This frame names no vat; it ends whatever filtration is being tracked.
struct can_frame filtrationEnd() { return frame(0x162, {0, 0, 1}); }

// The text is compared character by character, so key order and spacing matter. logData is
// inserted without escaping, which suits the plain comma-separated values used here.
std::string envelope(const char* event, const std::string& logData)
{
    return std::string("{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"") + event +
           "\",\"logData\":\"" + logData + "\"}";
}

// filterCycle at kEpoch + at: frypot, type, report, duration, oil state 3, extra, mode.
std::string cycle(long at, int id, int type, int report, long duration, int extra = 0, int mode = 0)
{
    // For example, cycle(40, 2, 1, 2, 40) gives "2,77,1700000040,2,1,2,40,3,0,0". Reports are 1
    // for a start, 2 for completed, 3 for canceled and 0 when a filter mode is being reported.
    return envelope("filterCycle", "2,77," + std::to_string(kEpoch + at) + "," + std::to_string(id) + "," +
                                       std::to_string(type) + "," + std::to_string(report) + "," +
                                       std::to_string(duration) + ",3," + std::to_string(extra) + "," +
                                       std::to_string(mode));
}

class FiltrationTest : public modeltest::ModelTest {
protected:
    // The event clock reads this member through the fixture, so changing it moves the time of the
    // next event. Durations come out exact because no real time is involved.
    long now = kEpoch;

    void SetUp() override
    {
        ModelTest::SetUp();
        setEventClockForTests([this] { return now; });
        resetFiltrationForTests();
        resetVatCountersForTests();
        setTpmRequestPending(0);
        skipNextFiltrationMessage = 0;
        std::remove(kCanDbPath); // the table scenarios start over in the same directory
        canlog_db_and_table_create();
        // There is no WHERE clause, so every row gets the date. It has to follow the table
        // creation, and it makes the previous date in a disposeFiltration text predictable.
        query(std::string("UPDATE AWS_TABLE set prev_dispose_date='") + kSeedDate + "'");
        // Vat type 1 is a full vat and 2 a split one. This layout gives frypot 1 to UI 1 and
        // frypots 2 and 3 to UI 2, as the vat constants above assume.
        setUpFryer({1, 2});
    }

    // Clears the same state as SetUp, so a tracked filtration or a pending skip cannot reach the
    // next test. The table scenarios also call it by hand.
    void TearDown() override
    {
        resetFiltrationForTests();
        resetVatCountersForTests();
        setTpmRequestPending(0);
        skipNextFiltrationMessage = 0;
        ModelTest::TearDown();
    }

    // The clock is set before the frame is parsed, because the events are sent during parsing and
    // carry that time. The offset counts from kEpoch, not from the previous frame: steps at 0 and
    // 40 are 40 s apart.
    void feed(long at, const struct can_frame& f)
    {
        now = kEpoch + at;
        parseCanMessage(f);
    }
};

// One frame and the second at which it arrives, counted from kEpoch.
struct Step {
    long at;
    struct can_frame frame;
};
// One expected table cell. The value is text, as the database returns it, so a count of one is
// "1".
struct Count {
    int frypotId;
    const char* column;
    const char* value;
};
// Expected texts are listed in sending order, and the counts name only the cells a scenario cares
// about.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> texts;
    std::vector<Count> counts;
    int modeAfter;
    // 1 means that a filtration is still tracked after the last frame, as with code 9, whose
    // completing phase 3 leaves tracking on.
    int activeAfter;
};

TEST_F(FiltrationTest, FramesGiveTheirEventsAndCounts)
{
    // Type and report are derived, not copied from the frame: code 16 with phase 2 gives type 15
    // and report 2. Counts and texts can differ. Under mode 1 a cancel is counted but not sent,
    // under mode 3 it is neither, and the canceled end of a disposal is sent but leaves
    // filter_canceled_count alone. A step (1, 1) after code 2 sets a flag that cancels besides the
    // state rule, so one end frame yields two canceled events and a count of 2.
    const std::vector<Scenario> scenarios = {
        {"end of code 3 is canceled by the state rule",
         {{0, filtration(kFrypot1, 3, 2)}},
         {cycle(0, 1, 3, 3, 0)},
         {{1, "filter_canceled_count", "1"}, {1, "filter_completed_count", "0"}},
         0, 0},
        {"under filter mode 1 a canceled filtration sends nothing but counts",
         {{0, filterMode(kFrypot1, 0)}, {5, filtration(kFrypot1, 3, 2)}},
         {cycle(0, 1, 3, 0, 0, 0, 1)},
         {{1, "filter_canceled_count", "1"}},
         1, 0},
        {"end of code 16 completes type 15",
         {{0, filtration(kFrypot3, 16, 2)}},
         {cycle(0, 3, 15, 2, 0)},
         {{3, "filter_completed_count", "1"}},
         0, 0},
        {"code 23 completes the started operation; a disposal end then adds a canceled report",
         {{0, filtration(kFrypot2, 21, 1)}, {40, filtration(kFrypot2, 23, 3)}, {50, filtration(kFrypot2, 5, 2)}},
         {cycle(0, 2, 1, 1, 0), cycle(40, 2, 1, 2, 40),
          envelope("disposeFiltration", "3,77," + std::to_string(kEpoch + 50) + ",2,0,0," + kSeedDate + ",0,1,0.0,0"),
          cycle(50, 2, 5, 3, 0)},
         {{2, "filter_completed_count", "1"}, {2, "filter_canceled_count", "0"}, {2, "prev_dispose_date", kSeedDate}},
         0, 0},
        {"filter mode 3 reports once, returns to 0 and skips the next FILTRATION frame",
         {{0, filterMode(kFrypot1, 2)}, {1, filtration(kFrypot1, 3, 2)}},
         {cycle(0, 1, 3, 0, 0, 0, 3)},
         {{1, "filter_canceled_count", "0"}},
         0, 0},
        {"the filter extra value goes into the next event only",
         {{0, filterExtra(7)}, {1, filtration(kFrypot3, 16, 2)}, {2, filtration(kFrypot3, 16, 2)}},
         {cycle(1, 3, 15, 2, 0, 7), cycle(2, 3, 15, 2, 0, 0)},
         {{3, "filter_completed_count", "2"}},
         0, 0},
        {"a step (1, 1) after code 2 cancels by flag and by state",
         {{0, filtration(kFrypot1, 2, 3)}, {1, filtrationStep(kFrypot1, 1, 1)}, {2, filtration(kFrypot1, 4, 2)}},
         {cycle(2, 1, 2, 3, 0), cycle(2, 1, 2, 3, 0)},
         {{1, "filter_canceled_count", "2"}},
         0, 0},
        {"a step (1, 1) without code 2 sets no cancel flag",
         {{0, filtrationStep(kFrypot1, 1, 1)}, {1, filtration(kFrypot1, 4, 2)}},
         {cycle(1, 1, 2, 3, 0)},
         {{1, "filter_canceled_count", "1"}},
         0, 0},
        {"another step code clears the flags of code 2",
         {{0, filtration(kFrypot1, 2, 3)}, {1, filtrationStep(kFrypot1, 2, 1)}, {2, filtration(kFrypot1, 4, 2)}},
         {cycle(2, 1, 2, 3, 0)},
         {{1, "filter_canceled_count", "1"}},
         0, 0},
        {"code 13 sends no start and completes at its end",
         {{0, filtration(kFrypot3, 13, 1)}, {9, filtration(kFrypot3, 13, 2)}},
         {cycle(9, 3, 6, 2, 0)},
         {{3, "filter_completed_count", "1"}},
         0, 0},
        {"code 9 starts untracked and completes on its other phase with the duration",
         {{0, filtration(kFrypot2, 9, 1)}, {30, filtration(kFrypot2, 9, 3)}},
         {cycle(0, 2, 6, 1, 0), cycle(30, 2, 6, 2, 30)},
         {{2, "filter_completed_count", "1"}},
         0, 1},
        {"code 6 completes at its end with the duration",
         {{0, filtration(kFrypot1, 6, 1)}, {20, filtration(kFrypot1, 6, 2)}},
         {cycle(0, 1, 10, 1, 0), cycle(20, 1, 10, 2, 20)},
         {{1, "filter_completed_count", "1"}},
         0, 0},
        {"code 26 ends without a report; code 30 ends canceled with type 7",
         {{0, filtration(kFrypot2, 26, 1)}, {5, filtration(kFrypot2, 26, 2)}, {6, filtration(kFrypot2, 30, 2)}},
         {cycle(0, 2, 2, 1, 0), cycle(6, 2, 7, 3, 0)},
         {{2, "filter_canceled_count", "1"}, {2, "filter_completed_count", "0"}},
         0, 0},
        {"sub-steps send nothing and FILTRATION_END stops the tracking",
         {{0, filtration(kFrypot2, 5, 1)},
          {1, filtrationStep(kFrypot2, 0, 3)},
          {2, filtrationStep(kFrypot2, 0, 4)},
          {3, filtrationStep(kFrypot2, 0, 8)},
          {4, filtrationEnd()},
          {5, filtrationStep(kFrypot2, 0, 11)}},
         {cycle(0, 2, 5, 1, 0)},
         {{2, "filter_completed_count", "0"}, {2, "prev_dispose_date", kSeedDate}},
         0, 0},
        {"a vat of no frypot reports frypot 0 and counts nothing",
         {{0, filtration(kNoFrypot, 16, 2)}},
         {cycle(0, 0, 15, 2, 0)},
         {{1, "filter_completed_count", "0"}, {2, "filter_completed_count", "0"}, {3, "filter_completed_count", "0"}},
         0, 0},
        {"filter mode 2 becomes 5 at a completion, reported as accepted, then 0",
         {{0, filterMode(kFrypot3, 1)}, {1, filtration(kFrypot3, 16, 2)}},
         {cycle(1, 3, 15, 0, 0, 0, 5)},
         {{3, "filter_completed_count", "1"}},
         0, 0},
        {"dropped FILTER_MODE and FILTER_EXTRA frames change nothing",
         {{0, filterMode(0xFF, 0)}, {1, filterMode(kFrypot3, 5)}, {2, filterExtra(0)}, {3, filterExtra(0xFF)},
          {4, filtration(kFrypot3, 16, 2)}},
         {cycle(4, 3, 15, 2, 0)},
         {{3, "filter_completed_count", "1"}},
         0, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Checks that the reset worked; a filtration left over from the previous scenario would
        // change the texts of this one.
        EXPECT_EQ(isFiltrationActive(), 0) << "nothing tracked before the first frame";
        for (const Step& step : s.steps) {
            feed(step.at, step.frame);
        }
        // The whole list is compared, so an extra, missing or reordered event fails as well as a
        // wrong one.
        EXPECT_EQ(sent, s.texts);
        for (const Count& c : s.counts) {
            EXPECT_EQ(cell(c.frypotId, c.column), c.value) << c.frypotId << " " << c.column;
        }
        EXPECT_EQ(getFilterMode(), s.modeAfter);
        EXPECT_EQ(isFiltrationActive(), s.activeAfter);
        // GoogleTest calls SetUp and TearDown once per test, not per row, so the loop does it by
        // hand. Tearing down first keeps the calls paired: the SetUp after the last row is matched
        // by the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

// The filter types and rules that depend on the customer edition of the UI software.
TEST_F(FiltrationTest, SoftwareTypeChangesTypesAndRules)
{
    struct Case {
        const char* name;
        uint8_t uibMajor; // 20 gives type 2, 1 type 3, 17 type 4
        std::vector<Step> steps;
        std::vector<std::string> texts;
        int activeAfter;
        int tpmPending;
    };
    // A disposal of frypot 3 that completes after 9 s.
    const std::vector<Step> disposal = {{0, filtration(kFrypot3, 5, 1)}, {9, filtrationStep(kFrypot3, 0, 72)}};
    // The disposal event comes before the filterCycle that reports completion. Its fields after
    // the frypot are completed flag, duration, previous date, completed cooks, completed
    // filtrations, last TPM value and canceled filtrations.
    const std::vector<std::string> disposalTexts = {
        cycle(0, 3, 5, 1, 0),
        envelope("disposeFiltration", "3,77," + std::to_string(kEpoch + 9) + ",3,1,9," + kSeedDate + ",0,0,0.0,0"),
        cycle(9, 3, 5, 2, 9)};
    const std::vector<Case> cases = {
        {"type 3: code 3 is type 9, canceled by the state rule", 1, {{0, filtration(kFrypot1, 3, 2)}},
         {cycle(0, 1, 9, 3, 0)}, 0, 0},
        {"type 3: a filter mode reports type 9", 1, {{0, filterMode(kFrypot1, 3)}}, {cycle(0, 1, 9, 0, 0, 0, 4)}, 0, 0},
        {"type 2: code 4 is type 13, code 26 type 7", 20,
         {{0, filtration(kFrypot2, 4, 2)}, {1, filtration(kFrypot2, 27, 2)}},
         {cycle(0, 2, 13, 3, 0), cycle(1, 2, 7, 3, 0)}, 0, 0},
        {"type 4: code 4 is type 2", 17, {{0, filtration(kFrypot2, 4, 2)}}, {cycle(0, 2, 2, 3, 0)}, 0, 0},
        {"type 3: code 26 starts type 0 and its steps have no type", 1,
         {{0, filtration(kFrypot3, 26, 1)}, {5, filtrationStep(kFrypot3, 0, 11)}}, {cycle(0, 3, 0, 1, 0)}, 1, 0},
        {"type 3: code 9 stays tracked after its start", 1, {{0, filtration(kFrypot3, 9, 1)}}, {cycle(0, 3, 6, 1, 0)},
         1, 0},
        {"type 3: a completed disposal leaves the TPM requests alone", 1,
         disposal, disposalTexts,
         0, 0},
        {"type 2: a completed disposal makes the TPM requests due", 20,
         disposal, disposalTexts,
         0, 1},
    };
    // The stored software tag is replaced by a reader that yields 0 and a writer that accepts
    // anything, so setSoftwareType works without a real store. Both this and the stopper must be
    // in place before the loop first sets a type.
    setSoftwareTagStoreForTests(
        [](uint8_t& tag) {
            tag = 0;
            return 1;
        },
        [](const char*) { return 1; });
    setCloudAgentStopperForTests([] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the frames, since the type decides how their codes are translated.
        setSoftwareType(c.uibMajor);
        for (const Step& step : c.steps) {
            feed(step.at, step.frame);
        }
        EXPECT_EQ(sent, c.texts);
        EXPECT_EQ(isFiltrationActive(), c.activeAfter);
        EXPECT_EQ(isTpmRequestPending(), c.tpmPending);
        TearDown();
        SetUp();
    }
    // The hooks and the type are not part of the fixture's own reset, so they are put back here.
    // The checks above are EXPECTs, which do not leave the function, so a failed case still gets
    // this far.
    setSoftwareTagStoreForTests({}, {});
    setCloudAgentStopperForTests({});
    resetSoftwareTypeForTests();
}

TEST_F(FiltrationTest, CompletedDisposalReportsTheCountsThenClearsThem)
{
    // The first argument is the frypot; 14 counts the seven column names plus the seven values
    // that follow in the same order.
    updateAwsTable(2, 14, "prev_dispose_date", "cook_completed_count", "cook_canceled_count",
                   "filter_completed_count", "filter_canceled_count", "ato_completed_count", "last_tpm_value",
                   "1690000000", "4", "3", "2", "1", "6", "57");
    updateAwsTable(1, 4, "prev_dispose_date", "last_tpm_value", "1680000000", "12");
    selectAwsTable(0, 2, "fry_pot_id", "1"); // the shared texts now belong to another frypot

    // The start is reported at once with report 1 and duration 0; the disposal event waits for the
    // completing step 300 s later.
    feed(0, filtration(kFrypot2, 5, 1));
    EXPECT_EQ(isFiltrationActive(), 1);
    feed(300, filtrationStep(kFrypot2, 0, 11));

    // Written out as literals rather than through cycle and envelope, so that an error in those
    // helpers cannot hide one in the texts. The 4, 2, 57 and 1 in the disposal event are the
    // seeded counts from before clearing; cook_canceled_count and ato_completed_count are not
    // sent.
    const std::vector<std::string> expected = {
        "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"filterCycle\","
        "\"logData\":\"2,77,1700000000,2,5,1,0,3,0,0\"}",
        "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"disposeFiltration\","
        "\"logData\":\"3,77,1700000300,2,1,300,1690000000,4,2,57,1\"}",
        "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"filterCycle\","
        "\"logData\":\"2,77,1700000300,2,5,2,300,3,0,0\"}",
    };
    EXPECT_EQ(sent, expected);
    // Columns run frypot, date, cooks completed and canceled, filtrations completed and canceled,
    // ATO count, last TPM. The five counts are cleared and the date moves to the completion time,
    // but the TPM value stays.
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE WHERE fry_pot_id='2'")[0],
              (std::vector<std::string>{"2", "1700000300", "0", "0", "0", "0", "0", "57"}));
    EXPECT_EQ(cell(1, "prev_dispose_date"), "1680000000");
    EXPECT_EQ(isTpmRequestPending(), 1);
    EXPECT_EQ(isFiltrationActive(), 0);
    // The copies in memory must be cleared along with the row, or the next count would continue
    // from the old value. Index 1 is frypot 2.
    const VatCounters counters = copyVatCounters();
    EXPECT_EQ(counters.cookCompleted[1], 0);
    EXPECT_EQ(counters.filterCanceled[1], 0);

    // Counting starts again from 0, also after a restart of the program.
    resetVatCountersForTests();
    // The database file is not removed this time, so the call meets the existing rows, as a
    // restarted program would.
    canlog_db_and_table_create();
    sent.clear();
    feed(400, filtration(kFrypot2, 16, 2));
    EXPECT_EQ(sent, std::vector<std::string>{cycle(400, 2, 15, 2, 0)});
    // The count was 2 before the disposal; 1 shows that neither memory nor the table brought the
    // old value back.
    EXPECT_EQ(cell(2, "filter_completed_count"), "1");
}

TEST_F(FiltrationTest, CanceledDisposalKeepsTheCounts)
{
    // Six arguments follow the frypot's count: three names, then their values.
    updateAwsTable(3, 6, "cook_completed_count", "filter_completed_count", "filter_canceled_count", "5", "6", "7");
    feed(0, filtration(kFrypot3, 5, 1));
    feed(10, filtrationStep(kFrypot3, 1, 1)); // a sub-step: nothing sent, no cancel flag yet
    // Code 2 and a step (1, 1) mark the vat, so the disposal's end is a cancel.
    feed(11, filtration(kFrypot3, 2, 3));
    feed(12, filtrationStep(kFrypot3, 1, 1));
    feed(20, filtration(kFrypot3, 5, 2));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        cycle(0, 3, 5, 1, 0),
                        envelope("disposeFiltration",
                                 "3,77," + std::to_string(kEpoch + 20) + ",3,0,0," + kSeedDate + ",5,6,0.0,7"),
                        cycle(20, 3, 5, 3, 0)}));
    // The row is as it was seeded. The canceled disposal clears nothing, leaves the date alone and
    // does not raise the canceled count above 7. Its event also gives duration 0, although 20 s
    // have passed.
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE WHERE fry_pot_id='3'")[0],
              (std::vector<std::string>{"3", kSeedDate, "5", "0", "6", "7", "0", "0.0"}));
    EXPECT_EQ(isTpmRequestPending(), 0);
}

} // namespace
