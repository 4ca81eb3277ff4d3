// Event texts and fragments of the builders, compared whole.
#include "events/cloud_events.h"
#include "events/json_text.h"
#include "model_test_support.h"

#include <string>
#include <vector>

namespace {

using modeltest::frame;
using modeltest::ModelTest;

// Checks the texts that the event senders put out, by comparing the whole recorded list `sent`
// with literal strings, so the number of events, their order and single blanks all count. The
// fixture loads a small configuration whose serial number and store id come back in the enveloped
// events, while the time field comes from the test clock. Single tests then change the clock, the
// fryer layout or the configuration before they send. The escaping underneath is tested at the end
// by calling jsonText directly, without the fixture.
class CloudEventsTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        readConf("SERIAL_NUMBER=SN42\nSTOREID=77\nNUMBER_OF_UI=2\n");
    }

    // Joins its parts without escaping, so it only suits logData free of quotes, backslashes and
    // control characters; the escaping test writes its text out by hand.
    std::string envelope(const char* event, const std::string& logData)
    {
        return std::string("{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"") + event +
               "\",\"logData\":\"" + logData + "\"}";
    }
    // Taken from the constant and not from the running clock, so a test that moves the clock must
    // spell out its own seconds.
    const std::string epoch = std::to_string(modeltest::kEpoch);
};

TEST_F(CloudEventsTest, EnvelopeEvents)
{
    sendhealthpacket();
    // Raised and cleared errors share the event name and the leading 4; the last field tells them
    // apart, 1 here and 0 for the clear packet.
    senderrorpacket(-3, 65535, 1);
    EXPECT_EQ(senderrorclearpacket("3", "41", "1"), 0);
    sendFilterCycleEvent(2, 5, 3, 123456789L, 1, 0, 2);
    sendDisposeFiltrationEvent(4, 1, 60L, "1699999999", 12, 3, "57", 1);
    // The comma inside the item name goes out as it is, so splitting logData at commas gives one
    // piece more than there are fields.
    sendCookingEvent(1, 0, 7, "Fries, large", 3, 0, 350, 351, 352, 353, 180L, "0");
    const int32_t fryer[9] = {1, 0, 1, 0, 0, 2, 1, 0, 0};
    sendFryerStatusEvent(fryer);
    // Carries neither the store id nor the time, unlike the events before it.
    sendCommissioningDateToCloud(2, 17, 3, 24);
    const std::vector<std::string> expected = {
        envelope("health", "5,77," + epoch),
        envelope("error", "4,77," + epoch + ",-3,65535,1,1"),
        envelope("error", "4,77," + epoch + ",3,41,1,0"),
        envelope("filterCycle", "2,77," + epoch + ",2,5,3,123456789,1,0,2"),
        envelope("disposeFiltration", "3,77," + epoch + ",4,1,60,1699999999,12,3,57,1"),
        envelope("cooking", "8,77," + epoch + ",1,0,7,Fries, large,3,0,350,351,352,353,180,0"),
        envelope("fryerStatus", "1,77," + epoch + ",1,0,1,0,0,2,1,0,0"),
        envelope("commissioningDate", "2,17,3,24"),
    };
    EXPECT_EQ(sent, expected);
    // Equality alone would accept a malformed text that was also expected; parsing catches that.
    for (const std::string& text : sent) {
        EXPECT_TRUE(modeltest::isJson(text)) << text;
    }
}

TEST_F(CloudEventsTest, EpochAndDurationsPast2038KeepAllTheirDigits)
{
    setEventClockForTests([] { return INT64_C(4102444800); }); // 2100-01-01, past 32-bit seconds
    sendhealthpacket();
    // 4294967296 is 2 to the power 32, so a cut to 32 bits anywhere on the way would print 0.
    sendFilterCycleEvent(2, 5, 3, INT64_C(4294967296), 1, 0, 2);
    const std::vector<std::string> expected = {
        envelope("health", "5,77,4102444800"),
        envelope("filterCycle", "2,77,4102444800,2,5,3,4294967296,1,0,2"),
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(CloudEventsTest, PlainEvents)
{
    sendFileTransferCompletedToCloud(13, 1);
    sendFileTransferCompletedToCloud(12, 0);
    sendFileTransferCompletedToCloud(5, 0);
    // Any status but 0 is meant to read as 1: the 7 passed here comes out as "status":1.
    sendFileTransferCompletedToCloud(4, 7);
    // A download with an unknown type is still reported, as "Invalid", whereas an update request
    // with an unknown type is only logged.
    sendFileTransferCompletedToCloud(15, 0); // beyond the table
    sendUpdateRequestedToCloud(7);
    sendUpdateRequestedToCloud(12);
    // Captures just the two rejected requests, so the messages searched for below can only stem
    // from them.
    testing::internal::CaptureStdout();
    sendUpdateRequestedToCloud(13);
    sendUpdateRequestedToCloud(-1);
    const std::string log = testing::internal::GetCapturedStdout();
    sendVettorMsgToCloud();
    sendNetworkStatusRequestToCloud();
    // The eight data bytes map to the eight keys in order and print as unsigned decimals: 200 and
    // 255 must not turn negative.
    sendOqsFilterSettingsToCloud(frame(0x14F, {1, 2, 3, 200, 150, 255, 0, 9}));
    const std::vector<std::string> expected = {
        "{\"event\":\"fileDownload\",\"type\":\"controllerSoftware\",\"fileType\":\"All images\",\"status\":1}",
        "{\"event\":\"fileDownload\",\"type\":\"config\",\"fileType\":\"GCW\",\"status\":0}",
        "{\"event\":\"fileDownload\",\"type\":\"menu\",\"fileType\":\"MENU\",\"status\":0}",
        "{\"event\":\"fileDownload\",\"type\":\"controllerSoftware\",\"fileType\":\"FIB\",\"status\":1}",
        "{\"event\":\"fileDownload\",\"type\":\"controllerSoftware\",\"fileType\":\"Invalid\",\"status\":0}",
        "{\"event\":\"updateRequested\",\"fileType\":\"Config\"}",
        "{\"event\":\"updateRequested\",\"fileType\":\"FUM_PACKAGE\"}",
        "{\"event\":\"vettorMsgRecieved\"}",
        "{\"event\":\"networkstatusRequest\"}",
        "{\"event\":\"oqsFilterSettingsResp\",\"oqsType\":\"1\",\"oqsOilType\":\"2\",\"oqsDisplayType\":\"3\","
        "\"discardNowTpmValue\":\"200\",\"discardSoonTpmValue\":\"150\",\"disposeDelayTimer\":\"255\","
        "\"oqsSensorResetFlag\":\"0\",\"changeOilNoticeDays\":\"9\"}",
    };
    EXPECT_EQ(sent, expected);
    EXPECT_NE(log.find("bad file type [13]"), std::string::npos);
    EXPECT_NE(log.find("bad file type [-1]"), std::string::npos);
}

TEST_F(CloudEventsTest, RemoteCookResponseNamesTheFrypot)
{
    setUpFryer({2, 1}); // frypots 1, 2 on UI 1, frypot 3 on UI 2's right position
    // The first byte has one bit for the UI and the second gives the vat position, 0 left and 1
    // right. UI 2's only vat sits at position 1, so this names frypot 3. The last four bytes pass
    // through unchanged.
    sendRemoteCookRespToCloud(frame(0x1F1, {0x02, 1, 3, 4, 5, 6}));
    sendRemoteCookRespToCloud(frame(0x1F1, {0x01, 0, 3, 4, 5, 6}));
    // A position without a frypot is still answered, with frypot_id 0.
    sendRemoteCookRespToCloud(frame(0x1F1, {0x02, 0, 3, 4, 5, 6})); // no frypot on UI 2's left
    sendRemoteCookRespToCloud(frame(0x1F1, {0x08, 0, 3, 4, 5, 6})); // no such UI
    const std::string tail = "\",\"cmd\":\"3\",\"lane_id\":\"4\",\"command_value\":\"5\",\"status\":\"6\"}";
    const std::vector<std::string> expected = {
        "{\"event\":\"remoteCookResp\",\"frypot_id\":\"3" + tail,
        "{\"event\":\"remoteCookResp\",\"frypot_id\":\"1" + tail,
        "{\"event\":\"remoteCookResp\",\"frypot_id\":\"0" + tail,
        "{\"event\":\"remoteCookResp\",\"frypot_id\":\"0" + tail,
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(CloudEventsTest, ShadowFragmentsKeepTheirBlanks)
{
    sendOilConfigFragment(1, 2, 3, 4);
    sendTotalFrypotsToCloud(4);
    // The frypot number becomes part of the key, frypotId2, and only the type is a value.
    sendFrypotTypeToCloud(2, 1);
    sendValveNumberToCloud(3, 2);
    sendJibEmptyToCloud(1);
    const std::vector<std::string> expected = {
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\": {\"freshOilType\": \"1\","
        "\"atoConfiguration\":\"2\",\"wasteOilType\":\"3\",\"energyType\":\"4\"}}}}}",
        "{\"state\":{\"reported\":{\"totalFrypots\":\"4\"}}}",
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId2\": {\"frypotType\": \"1\"}}}}}}",
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId3\": {\"valveNumber\": \"2\"}}}}}}",
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"jibEmpty\":\"1\"}}}}}",
    };
    EXPECT_EQ(sent, expected);
    for (const std::string& text : sent) {
        EXPECT_TRUE(modeltest::isJson(text)) << text;
    }
}

TEST_F(CloudEventsTest, OutsideTextsAreEscapedAndValidUtf8)
{
    // Clears the settings from SetUp before the second configuration is read.
    resetFryerConfigForTests();
    readConf("SERIAL_NUMBER=S\"N\\1\nSTOREID=st\x01" "\xFF\n");
    sendCookingEvent(1, 0, 7, "Caf\xC3\xA9 \"XL\"\t", 3, 0, 1, 2, 3, 4, 5L, "0");
    // Stops the test here if nothing was sent, since the next lines index the list.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], "{\"serialNumber\":\"S\\\"N\\\\1\",\"brandId\":\"BRANVIK\",\"event\":\"cooking\",\"logData\":"
                       "\"8,st\\u0001?," + epoch + ",1,0,7,Caf\xC3\xA9 \\\"XL\\\"\\u0009,3,0,1,2,3,4,5,0\"}");
    EXPECT_TRUE(modeltest::isJson(sent[0]));
}

TEST(JsonText, OrdinaryTextsStayByteIdentical)
{
    // Invalid input is replaced byte for byte, so two bad bytes give two question marks. The limit
    // counts bytes: 8 keeps seven letters and the first half of the é, which is then invalid by
    // itself.
    const struct {
        const char* in;
        size_t max;
        const char* out;
    } cases[] = {
        {"SN-123 ABC/x", std::string::npos, "SN-123 ABC/x"},
        {"\xE2\x82\xAC 5", std::string::npos, "\xE2\x82\xAC 5"}, // valid UTF-8
        {"a\"b\\c", std::string::npos, "a\\\"b\\\\c"},
        {"\n\r\x1F", std::string::npos, "\\u000a\\u000d\\u001f"},
        {"\xC0\xAF", std::string::npos, "??"},          // overlong
        {"\xED\xA0\x80", std::string::npos, "???"},      // surrogate
        {"ABCDEFGHIJ", 8, "ABCDEFGH"},
        {"ABCDEFG\xC3\xA9", 8, "ABCDEFG?"}, // a sequence cut by the limit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonText(c.in, c.max), c.out) << c.in;
    }
    // A null pointer counts as an empty text.
    EXPECT_EQ(jsonText(nullptr), "");
}

} // namespace
