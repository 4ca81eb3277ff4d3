// Fryer status, frypot layout, oil configuration, valve numbers, commissioning dates and the
// OQS oil type: frames in, whole texts out.
#include "model_test_support.h"

#include <string>
#include <vector>

namespace {

using modeltest::frame;
using modeltest::ModelTest;

// Feeds CAN frames to the fryer-status handlers and compares the texts they emit character for
// character, so the builders below keep even the spaces after some colons. The fixture loads a
// fryer with serial number SN42, store 77 and three UIs. Texts gather in sent through the base
// fixture's event sink, and tests clear it between steps to see what the next frames cause. The
// handlers remember earlier frames, so the order of calls matters in the status and layout tests.
const std::string kEnvelope = "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":";

std::string fryerStatusText(const std::string& values)
{
    // The 77 is the STOREID and the time comes from the fixed test clock, so the text is the same
    // on every run. kEnvelope leaves its outer brace open for the caller to close.
    return kEnvelope + "\"fryerStatus\",\"logData\":\"1,77," + std::to_string(modeltest::kEpoch) + "," + values +
           "\"}";
}

std::string jibText(int value)
{
    return "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"jibEmpty\":\"" + std::to_string(value) +
           "\"}}}}}";
}

std::string frypotTypeText(int id, int type)
{
    return "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId" + std::to_string(id) +
           "\": {\"frypotType\": \"" + std::to_string(type) + "\"}}}}}}";
}

std::string oilConfigText(int fresh, int ato, int waste, int energy)
{
    return "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\": {\"freshOilType\": \"" +
           std::to_string(fresh) + "\",\"atoConfiguration\":\"" + std::to_string(ato) + "\",\"wasteOilType\":\"" +
           std::to_string(waste) + "\",\"energyType\":\"" + std::to_string(energy) + "\"}}}}}";
}

class FryerStatusTest : public ModelTest {
protected:
    void SetUp() override
    {
        // The base SetUp creates the conf path and resets the configuration, so readConf has to
        // come after it.
        ModelTest::SetUp();
        readConf("SERIAL_NUMBER=SN42\nSTOREID=77\nNUMBER_OF_UI=3\n");
    }
};

TEST_F(FryerStatusTest, FryerStatusBitsAndTheChangeCheck)
{
    const struct {
        uint8_t d1, d2, d3;
        const char* values; // 0..5, inverse of 6, 8, 7
        int jib;
    } cases[] = {
        {0x05, 0x00, 0x20, "1,1,1,0,0,2,1,0,0", 1}, // the worked example
        {0x00, 0x80, 0x00, "0,0,0,0,0,0,1,0,0", 0}, // value 5 = 0
        {0x00, 0x00, 0x00, "0,0,0,0,0,2,1,0,0", 0}, // value 5 = 2
        {0x80, 0x28, 0x1A, "0,0,1,1,1,1,0,1,0", 1},
    };
    // The last status outlives each case, so neighbouring cases must differ. The second and third
    // both expect jib 0 and still get a jib text: a changed frame sends both texts.
    for (const auto& c : cases) {
        processFryerStatusMessage(frame(0x022, {0, c.d1, c.d2, c.d3}));
        ASSERT_EQ(sent.size(), 2U) << c.values;
        EXPECT_EQ(sent[0], fryerStatusText(c.values));
        EXPECT_EQ(sent[1], jibText(c.jib));
        sent.clear();
        processFryerStatusMessage(frame(0x022, {0, c.d1, c.d2, c.d3}));
        EXPECT_TRUE(sent.empty()) << "the same frame twice is sent once";
    }
    // This frame replaces just the last value and repeats the others from the fourth case: 0xFE
    // read as a signed byte is -2, where that case had 0.
    processFryerStatusByteMessage(frame(0x191, {0xFE}));
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], fryerStatusText("0,0,1,1,1,1,0,1,-2"));
}

TEST_F(FryerStatusTest, LayoutThenOneConfigurationPerFrypotThenNothing)
{
    // Full, split, full: the third new type assigns the layout.
    const uint8_t typeBits[3] = {0x00, 0x25, 0x0C};
    // The second argument is the first of the UI's two zero-based positions, so UI 3 passes 4.
    for (int ui = 0; ui < 3; ++ui) {
        updateFryerOilTypeInfo(frame(static_cast<canid_t>(0x001 + ui), {typeBits[ui], 5, 6, 7, 0}), 2 * ui);
        if (ui < 2) {
            EXPECT_TRUE(sent.empty());
        }
    }
    // The vats make 1 + 2 + 1 = 4 frypots. Type 0 is a full vat, 1 and 2 are the halves of a split
    // one.
    const std::vector<std::string> layout = {"{\"state\":{\"reported\":{\"totalFrypots\":\"4\"}}}",
                                             frypotTypeText(1, 0), frypotTypeText(2, 1), frypotTypeText(3, 2),
                                             frypotTypeText(4, 0)};
    EXPECT_EQ(sent, layout);
    // A full vat is looked up at the second position of its UI, hence 1 and 5, while the split UI
    // fills both 2 and 3. Lookups count from zero, but positionNo and uiNo count from one.
    EXPECT_EQ(getVatIdAtPosition(1), 1);
    EXPECT_EQ(getVatIdAtPosition(2), 2);
    EXPECT_EQ(getVatIdAtPosition(3), 3);
    EXPECT_EQ(getVatIdAtPosition(5), 4);
    EXPECT_EQ(getVatStatusSnapshot(5).positionNo, 6);
    EXPECT_EQ(getVatStatusSnapshot(5).uiNo, 3);
    sent.clear();

    // Second round: one fragment per frypot; the split UI's data[0] 0x25 gives raw 1 and 2.
    // A later type bit (UI 1 now says split) changes nothing.
    const uint8_t secondBits[3] = {0x31, 0x25, 0x0C};
    for (int ui = 0; ui < 3; ++ui) {
        updateFryerOilTypeInfo(frame(static_cast<canid_t>(0x001 + ui), {secondBits[ui], 5, 6, 7, 0}), 2 * ui);
    }
    // Texts follow the frypot order: 0x31 yields 3, the split UI's 0x25 yields 2 and then 1, and
    // 0x0C yields 0.
    const std::vector<std::string> configs = {oilConfigText(5, 3, 6, 7), oilConfigText(5, 2, 6, 7),
                                              oilConfigText(5, 1, 6, 7), oilConfigText(5, 0, 6, 7)};
    EXPECT_EQ(sent, configs);
    EXPECT_EQ(getUiVatType(0), 1);
    sent.clear();

    for (int ui = 0; ui < 3; ++ui) {
        updateFryerOilTypeInfo(frame(static_cast<canid_t>(0x001 + ui), {secondBits[ui], 5, 6, 7, 0}), 2 * ui);
    }
    EXPECT_TRUE(sent.empty()) << "an identical round sends nothing";

    // The extra byte takes part in the comparison only; a 4-byte frame counts as extra 1.
    updateFryerOilTypeInfo(frame(0x001, {0x31, 5, 6, 7, 9}), 0);
    EXPECT_EQ(sent, std::vector<std::string>{oilConfigText(5, 3, 6, 7)});
    sent.clear();
    // The short frame differs from the 9 before it and sends a text; the explicit 1 then matches
    // it and sends none.
    updateFryerOilTypeInfo(frame(0x001, {0x31, 5, 6, 7}), 0);
    updateFryerOilTypeInfo(frame(0x001, {0x31, 5, 6, 7, 1}), 0);
    EXPECT_EQ(sent.size(), 1U);
}

TEST_F(FryerStatusTest, ConfigurationWaitsForTheWholeLayout)
{
    updateFryerOilTypeInfo(frame(0x001, {0x00, 5, 6, 7, 0}), 0);
    updateFryerOilTypeInfo(frame(0x001, {0x00, 5, 6, 7, 0}), 0); // known type, UI 2 and 3 unknown
    EXPECT_TRUE(sent.empty());
    updateFryerOilTypeInfo(frame(0x001, {0x00, 5, 6, 7, 0}), 13); // no such UI
    EXPECT_TRUE(sent.empty());
}

TEST_F(FryerStatusTest, ValveNumberCommissioningDateAndOilType)
{
    processValveNumberMessage(frame(0x1D0, {0x04, 2}));
    processValveNumberMessage(frame(0x1D0, {0x00, 3})); // unknown UI mask is passed on as 7
    processCommissioningDateMessage(frame(0x340, {0x02, 17, 3, 24}));
    processOqsOilTypeMessage(frame(0x530, {'C', 'A', 'N', 'O', 'L', 'A', 0, 'x'}));
    processOqsOilTypeMessage(frame(0x530, {'1', '2', '3', '4', '5', '6', '7', '8'}));
    processOqsOilTypeMessage(frame(0x530, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    processOqsOilTypeMessage(frame(0x530, {0xFF, 'A', 0, 0, 0, 0, 0, 0}));
    const std::string oil = "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"oqsOilType\":\"";
    // Seven frames give five texts, because an oil type starting with 0xFF sends nothing, even
    // with a letter after it. A zero ends the name, so the x after CANOLA is dropped, while eight
    // characters without a zero are taken whole.
    const std::vector<std::string> expected = {
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId3\": {\"valveNumber\": \"2\"}}}}}}",
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId7\": {\"valveNumber\": \"3\"}}}}}}",
        kEnvelope + "\"commissioningDate\",\"logData\":\"2,17,3,24\"}",
        oil + "CANOLA\"}}}}}",
        oil + "12345678\"}}}}}",
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(FryerStatusTest, OutsideOilTypeTextIsEscapedIntoValidJson)
{
    processOqsOilTypeMessage(frame(0x530, {'A', '"', '\\', 0x01, 0xC3, 0xA9, 0xFF, 'Z'}));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"oqsOilType\":"
                       "\"A\\\"\\\\\\u0001\xC3\xA9?Z\"}}}}}");
    EXPECT_TRUE(modeltest::isJson(sent[0]));
}

} // namespace
