// Menu item names, cook lanes and the cooking event, against a real canlog.db.
#include "model/cook_lanes.h"
#include "model/software_type.h"
#include "model/sw_versions.h"
#include "model_test_support.h"
#include "store_test_support.h"

#include <array>
#include <string>
#include <vector>

namespace {

using modeltest::frame;
using storetest::cell;

constexpr uint8_t kUi1 = 0x01;
constexpr uint8_t kUi2 = 0x02;

// data[3..7] as one little-endian bit string of four 9-bit values, value k at bit 9k.
struct can_frame temperatureFrame(uint8_t uiBit, uint8_t vat, uint8_t lane, std::array<uint16_t, 4> values)
{
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= static_cast<uint64_t>(values[k] & 0x1FF) << (9 * k);
    return frame(0x190, {uiBit, static_cast<uint8_t>(vat | lane << 1), 0, uint8_t(bits), uint8_t(bits >> 8),
                         uint8_t(bits >> 16), uint8_t(bits >> 24), uint8_t(bits >> 32)});
}

struct can_frame stateFrame(uint8_t uiBit, uint8_t vat, uint8_t lane, int8_t state, uint8_t item, uint32_t value)
{
    return frame(0x18F, {uiBit, vat, lane, static_cast<uint8_t>(state), item, uint8_t(value >> 16),
                         uint8_t(value >> 8), uint8_t(value)});
}

// The twelve MENU_ITEM_NAME chunks of a name (zero padded to 60 characters).
std::vector<struct can_frame> nameFrames(uint8_t uiBit, uint8_t item, const std::string& name)
{
    std::string padded = name;
    padded.resize(60, '\0');
    std::vector<struct can_frame> frames;
    for (uint8_t chunk = 0; chunk < 12; ++chunk) {
        struct can_frame f = frame(0x18D, {uiBit, item, chunk});
        f.can_dlc = 8;
        for (int i = 0; i < 5; ++i)
            f.data[3 + i] = static_cast<uint8_t>(padded[5 * chunk + i]);
        frames.push_back(f);
    }
    return frames;
}

std::string menuName(int uiIndex, int item)
{
    char name[kMenuNameLength + 1];
    copyMenuItemName(uiIndex, item, name);
    return name;
}

// UI 1 one full vat (frypot 1), UI 2 split (frypots 2 and 3); a fresh canlog.db; the clock
// in the test's hands.
class CookLaneTest : public modeltest::ModelTest {
protected:
    static inline long clock = modeltest::kEpoch;

    void SetUp() override
    {
        ModelTest::SetUp();
        clock = modeltest::kEpoch;
        setEventClockForTests([] { return clock; });
        resetCookLanesForTests();
        resetSwVersionsForTests();
        resetVatCountersForTests();
        setLastTpmText("");
        ASSERT_EQ(canlog_db_and_table_create(), 1);
        setUpFryer({1, 2});
        for (const auto& f : nameFrames(kUi1, 0, "FRIES"))
            processMenuItemNameMessage(f);
        for (const auto& f : nameFrames(kUi2, 3, "CHICKEN, SPICY"))
            processMenuItemNameMessage(f);
    }
    void TearDown() override
    {
        resetCookLanesForTests();
        resetSwVersionsForTests();
        resetVatCountersForTests();
        setLastTpmText("");
        ModelTest::TearDown();
    }

    // Both halves of one report, temperatures first. A fresh row's last TPM text is "0.0".
    void report(uint8_t uiBit, uint8_t vat, uint8_t lane, int8_t state, uint8_t item, uint32_t value = 0,
                std::array<uint16_t, 4> temps = {0, 0, 0, 0})
    {
        processCookLaneMessage(temperatureFrame(uiBit, vat, lane, temps));
        processCookLaneMessage(stateFrame(uiBit, vat, lane, state, item, value));
    }

    static std::string cooking(const std::string& fields)
    {
        return "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"cooking\",\"logData\":\"8,77," +
               std::to_string(clock) + "," + fields + "\"}";
    }
};

TEST_F(CookLaneTest, NameIsCleanedAndCompleteOnlyAfterTheLastChunk)
{
    std::vector<struct can_frame> frames = nameFrames(kUi2, 7, "A\"B\rC\nD\tE\x0b" "F\x0cG");
    for (size_t i = 0; i + 1 < frames.size(); ++i)
        processMenuItemNameMessage(frames[i]);
    EXPECT_EQ(isMenuNameComplete(1, 7), 0);
    processMenuItemNameMessage(frames.back());
    EXPECT_EQ(isMenuNameComplete(1, 7), 1);
    EXPECT_EQ(menuName(1, 7), "A B C D\tE F G");

    // A full 60-character name, and frames that name no entry of the table.
    const std::string sixty(60, 'x');
    for (const auto& f : nameFrames(kUi1, 39, sixty))
        processMenuItemNameMessage(f);
    EXPECT_EQ(menuName(0, 39), sixty);
    struct can_frame beyond = nameFrames(kUi1, 39, "yyyyy")[0];
    for (auto [item, chunk] : {std::pair{40, 0}, std::pair{39, 12}, std::pair{255, 255}}) {
        beyond.data[1] = static_cast<uint8_t>(item);
        beyond.data[2] = static_cast<uint8_t>(chunk);
        processMenuItemNameMessage(beyond);
    }
    beyond.data[1] = 39;
    beyond.data[2] = 0;
    beyond.data[0] = 0x40; // no UI
    processMenuItemNameMessage(beyond);
    beyond.data[0] = kUi1;
    beyond.can_dlc = 2; // too short
    processMenuItemNameMessage(beyond);
    EXPECT_EQ(menuName(0, 39), sixty);

    // A short chunk writes only its characters; a length above 8 still writes one chunk.
    beyond.can_dlc = 5;
    processMenuItemNameMessage(beyond);
    beyond.data[2] = 1;
    beyond.can_dlc = 15;
    processMenuItemNameMessage(beyond);
    EXPECT_EQ(menuName(0, 39), "yyxxxyyyyy" + std::string(50, 'x'));
}

TEST_F(CookLaneTest, MenuItemCountOfEveryUi)
{
    processMenuItemCountMessage(0x20, 9);
    processMenuItemCountMessage(0x01, 4);
    processMenuItemCountMessage(0x03, 5); // not a UI bit
    EXPECT_EQ(getMenuItemCount(5), 9);
    EXPECT_EQ(getMenuItemCount(0), 4);
    EXPECT_EQ(getMenuItemCount(1), 0);
}

TEST_F(CookLaneTest, CompletedCookSendsTheEventAndCountsIt)
{
    setLastTpmText("");
    ASSERT_EQ(updateAwsTable(3, 2, "last_tpm_value", "123"), 1);
    report(kUi2, 1, 2, 0, 3, 0x010203, {300, 301, 302, 303});
    EXPECT_EQ(takeOne(), cooking("3,0,3,CHICKEN, SPICY,1,66051,302,303,301,300,0,123"));
    EXPECT_EQ(getOpenCook(3, 0).frypotId, 3);

    clock += 95;
    report(kUi2, 1, 2, 3, 3, 70, {350, 351, 352, 353});
    EXPECT_EQ(takeOne(), cooking("3,0,3,CHICKEN, SPICY,3,70,352,353,351,350,95,123"));
    EXPECT_EQ(cell(3, "cook_completed_count"), "1");
    EXPECT_EQ(cell(3, "cook_canceled_count"), "0");
    EXPECT_EQ(cell(2, "cook_completed_count"), "0");
    EXPECT_EQ(getOpenCook(3, 0).frypotId, 0);
    for (const std::string& text : sent)
        EXPECT_TRUE(modeltest::isJson(text)) << text;
}

TEST_F(CookLaneTest, CanceledCookOfItemZeroIsReportedCountedAndClosed)
{
    // The very first report of a lane position: canceled (sent as 0) of menu item 0; no start
    // was seen, so no duration.
    report(kUi1, 1, 0, 4, 0);
    EXPECT_EQ(takeOne(), cooking("1,0,0,FRIES,0,0,0,0,0,0,0,0.0"));
    EXPECT_EQ(cell(1, "cook_canceled_count"), "1");
    EXPECT_EQ(cell(1, "cook_completed_count"), "0");

    report(kUi1, 1, 0, 0, 0);
    EXPECT_EQ(takeOne(), cooking("1,0,0,FRIES,1,0,0,0,0,0,0,0.0"));
    EXPECT_EQ(getOpenCook(1, 0).cookState, 1);
    clock += 12;
    report(kUi1, 1, 0, 4, 0);
    EXPECT_EQ(takeOne(), cooking("1,0,0,FRIES,0,0,0,0,0,0,12,0.0"));
    EXPECT_EQ(cell(1, "cook_canceled_count"), "2");
    EXPECT_EQ(getOpenCook(1, 0).frypotId, 0);

    // An empty last TPM text is reported as "0".
    ASSERT_EQ(updateAwsTable(1, 2, "last_tpm_value", ""), 1);
    report(kUi1, 1, 7, 0, 0);
    EXPECT_EQ(takeOne(), cooking("1,1,0,FRIES,1,0,0,0,0,0,0,0"));
}

TEST_F(CookLaneTest, HalvesInEitherOrderAndRepeatsOfOneHalf)
{
    // State first: nothing until the temperatures arrive.
    processCookLaneMessage(stateFrame(kUi2, 0, 5, 0, 3, 1));
    processCookLaneMessage(stateFrame(kUi2, 0, 5, 2, 3, 2)); // overwrites the state half
    EXPECT_TRUE(sent.empty());
    processCookLaneMessage(temperatureFrame(kUi2, 0, 5, {1, 2, 3, 4}));
    EXPECT_EQ(takeOne(), cooking("2,0,3,CHICKEN, SPICY,2,2,3,4,2,1,0,0.0"));

    // Temperatures first: the event goes out with the state frame.
    processCookLaneMessage(temperatureFrame(kUi2, 0, 5, {9, 9, 9, 9}));
    processCookLaneMessage(temperatureFrame(kUi2, 0, 5, {5, 6, 7, 8}));
    EXPECT_TRUE(sent.empty());
    processCookLaneMessage(stateFrame(kUi2, 0, 5, 3, 3, 0));
    EXPECT_EQ(takeOne(), cooking("2,0,3,CHICKEN, SPICY,3,0,7,8,6,5,0,0.0"));
}

TEST_F(CookLaneTest, RepeatedStartSendsNothingTheSecondTime)
{
    report(kUi1, 1, 0, 0, 0);
    EXPECT_EQ(sent.size(), 1U);
    sent.clear();
    report(kUi1, 1, 1, 0, 0); // another lane, same lane position 0
    EXPECT_TRUE(sent.empty());
    report(kUi1, 1, 7, 0, 0); // lane position 1
    EXPECT_EQ(takeOne(), cooking("1,1,0,FRIES,1,0,0,0,0,0,0,0.0"));
}

TEST_F(CookLaneTest, IncompleteNameUnknownStateAndHighLanePosition)
{
    // Item 5 has no name: dropped without a count.
    report(kUi1, 1, 0, 3, 5);
    // A state the fryer does not report.
    report(kUi1, 1, 0, 1, 0);
    report(kUi1, 1, 0, -3, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(cell(1, "cook_completed_count"), "0");

    // With the REDMESA edition the lane is the lane position: lane 4 is counted but not sent.
    setSoftwareTagStoreForTests(
        [](uint8_t& tag) {
            tag = 2;
            return 1;
        },
        [](const char*) { return 1; });
    setSoftwareType(20);
    setSoftwareTagStoreForTests({}, {});
    ASSERT_EQ(getSoftwareType(), 2);
    report(kUi1, 1, 4, 3, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(cell(1, "cook_completed_count"), "1");
    report(kUi1, 1, 3, 3, 0);
    EXPECT_EQ(takeOne(), cooking("1,3,0,FRIES,3,0,0,0,0,0,0,0.0"));
}

TEST_F(CookLaneTest, FramesThatNameNoLaneAreIgnored)
{
    report(0x40, 1, 0, 3, 0);  // no UI
    report(kUi1, 0, 0, 3, 0);  // the first position of a full vat holds no frypot
    report(kUi1, 2, 0, 3, 0);  // no such vat
    report(kUi1, 1, 30, 3, 0); // lane 30
    report(0x08, 1, 0, 3, 0);  // UI 4 does not exist
    processCookLaneMessage(temperatureFrame(kUi1, 1, 0, {1, 1, 1, 1}));
    processCookLaneMessage(stateFrame(kUi1, 1, 0, 3, 40, 0)); // item beyond the table
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(cell(1, "cook_completed_count"), "0");
}

TEST_F(CookLaneTest, OffClosesOpenCooksAsCanceled)
{
    report(kUi2, 0, 0, 0, 3);                 // frypot 2, lane position 0
    report(kUi2, 0, 7, 2, 3, 0, {4, 4, 4, 4}); // lane position 1, state 2
    report(kUi2, 1, 0, 0, 3);                 // frypot 3: stays open
    sent.clear();
    clock += 30;
    cancelOpenCooks(2, 1);
    const std::vector<std::string> expected = {cooking("2,0,3,CHICKEN, SPICY,0,0,0,0,0,0,0,0.0"),
                                               cooking("2,1,3,CHICKEN, SPICY,0,0,4,4,4,4,0,0.0")};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(cell(2, "cook_canceled_count"), "2");
    EXPECT_EQ(getOpenCook(2, 0).frypotId, 0);
    EXPECT_EQ(getOpenCook(2, 1).frypotId, 0);
    EXPECT_EQ(getOpenCook(3, 0).frypotId, 3);
    sent.clear();
    cancelOpenCooks(2, 1); // nothing open any more
    EXPECT_TRUE(sent.empty());
}

} // namespace
