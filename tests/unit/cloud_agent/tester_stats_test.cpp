/*
 * Checks the two texts built from modem and network data, one with common data and one with signal
 * data. The gather functions ask the scripted modem over its pty, pick values out of the replies,
 * add the address from a faked interface list and hand the finished text to a command, which the
 * recorder keeps. The tests compare that text, and the list of AT commands the modem received
 * shows which branch for a maker was taken. Parsed signal values stay in shared slots between
 * calls, so set-up resets them.
 */
#include "pty_modem.h"

#include "netw_Monitor/net_probe.h"
#include "publishSubscribe/tester_stats.h"

#include <json-c/json.h>

using namespace agenttest;

namespace {

// Kept at file level because fakeAddresses is a plain function and cannot capture anything. It
// outlives a test, so SetUp clears it.
std::vector<Ipv4Entry> addresses;
std::optional<std::vector<Ipv4Entry>> fakeAddresses()
{
    // The result always holds a list, so an empty one means that no interface has an address, not
    // that the query failed.
    return addresses;
}

// The two wanted values stand among other labelled fields, so they have to be found by label and
// not by position.
const char* const monitor = "#MONI: Cc:222 Nc:01 RSRP:-95 RSRQ:-10 TAC:1A2B Id:01ABCDEF EARFCN:1300 PWR:-70dbm DRX:128";

class TesterStatsTest : public PtyModemTest {
protected:
    void SetUp() override
    {
        PtyModemTest::SetUp();
        addresses.clear();
        setNetProbeForTests(NetProbe{nullptr, fakeAddresses, nullptr});
        // The value slots outlive a test, and values parsed in an earlier one would otherwise show
        // up in this one.
        resetTesterStatsForTests();
    }
    void TearDown() override
    {
        setNetProbeForTests(NetProbe{});
        PtyModemTest::TearDown();
    }

    // Replies for both makers are scripted whatever the maker is, so a command of the wrong branch
    // would be answered and then show up in commandsSent(). The network type is what makes the
    // agent ask the modem at all.
    void cellularModem(const char* maker)
    {
        std::strcpy(deviceConfigContent[slot::NetworkType], "CELLULAR");
        modem->addPort("ttyUSB3");
        modem->addPort("ttyUSB2");
        modem->reply("AT+GMI", maker);
        modem->reply("AT+QCCID", "+QCCID: 89014103211118510720");
        modem->reply("AT+CCID", "+CCID: 89390100002520001234");
        modem->reply("AT+QSIMSTAT?", "+QSIMSTAT: 0,1");
        modem->reply("AT#SIMDET?", "#SIMDET: 2,1");
        modem->reply("AT+GSN", "356938035643809");
        modem->reply("AT+GMM", "EG25");
        modem->reply("AT+CIMI", "310410123456789");
        modem->reply("AT+CGSN", "356938035643809");
        modem->reply("AT+GMR", "EG25GGBR07A08M2G");
        modem->reply("AT+CGDCONT?", "+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0");
        modem->reply("AT+CSQ", "+CSQ: 17,99");
        modem->reply("AT+QSPN", "+QSPN: \"CMCC\",\"CMCC\",\"\",0,\"46000\"");
        modem->reply("AT+QCSQ", "+QCSQ: \"LTE\",-52,-81,195,-10");
        modem->reply("AT#MONI", monitor);
        addresses = {{"ppp0", "203.0.113.9", "255.255.255.255", ""}};
    }

    std::vector<std::string> commandsSent() const
    {
        std::vector<std::string> commands;
        for (const auto& [port, command] : modem->received) {
            // The bare "AT" is left out, so that the expected lists hold the queries alone and do
            // not depend on how often the port is tested.
            if (command != "AT")
                commands.push_back(command);
        }
        return commands;
    }

    // The value of a member of a sent text, which must be valid JSON.
    static std::string member(const std::string& text, const char* key)
    {
        json_object* root = json_tokener_parse(text.c_str());
        EXPECT_NE(root, nullptr) << text;
        // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value,
        // so the null root is caught here.
        if (root == nullptr)
            return "<not JSON>";
        json_object* value = nullptr;
        std::string out = json_object_object_get_ex(root, key, &value) ? json_object_get_string(value) : "<missing>";
        // Frees the whole tree, including the string behind value, which is why out took its copy
        // first.
        json_object_put(root);
        return out;
    }
};

TEST_F(TesterStatsTest, WithoutCellularTheCommonDataIsNullAndTheWlanAddress)
{
    // The eth0 entry comes first and must be passed over for wlan0. With no entries at all the
    // address becomes the text NULL, like the modem items.
    addresses = {{"eth0", "198.51.100.7", "", ""}, {"wlan0", "192.0.2.7", "255.255.255.0", ""}};
    gatherVettorStat();
    addresses.clear();
    gatherVettorStat();
    ASSERT_EQ(recorder().commands.size(), 2u);
    const std::string nulls = R"({"event":"pellorVettorCommonData", "MODEM_MANUFACTURER=":"NULL",)"
                              "\n\"CCI=\":\"NULL\",\n\"SIMSTATUS=\":\"NULL\",\n\"MODEM_SERIAL_NUMBER=\":\"NULL\",\n"
                              "\"MODEM_MODEL_NUMBER=\":\"NULL\",\n\"INTERNATIONAL_SIM_NUMBRER=\":\"NULL\",\n"
                              "\"IMEI=\":\"NULL\",\n\"MODEM_FIRMWARE_VERSION=\":\"NULL\",\n\"APN=\":\"NULL\",\n"
                              "\"SIGNAL_STRENGTH=\":\"NULL\",\n";
    EXPECT_EQ(recorder().commands[0], nulls + "\"IP_ADDRESS=\":\"192.0.2.7\"\n}");
    EXPECT_EQ(recorder().commands[1], nulls + "\"IP_ADDRESS=\":\"NULL\"\n}");
    EXPECT_EQ(member(recorder().commands[0], "IP_ADDRESS="), "192.0.2.7");
    EXPECT_TRUE(modem->received.empty());
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 1000}));
}

TEST_F(TesterStatsTest, QuectelCommonAndSignalData)
{
    cellularModem("Quectel");
    gatherVettorStat();
    gatherVettorSignalData();
    // The maker is asked for again by the signal part, as it does not rely on the common part
    // having run. The first ten commands belong to the common data, the last three to the signal
    // data.
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"AT+GMI", "AT+QCCID", "AT+QSIMSTAT?", "AT+GSN", "AT+GMM",
                                                         "AT+CIMI", "AT+CGSN", "AT+GMR", "AT+CGDCONT?", "AT+CSQ",
                                                         "AT+GMI", "AT+QSPN", "AT+QCSQ"}));
    ASSERT_EQ(recorder().commands.size(), 2u);
    EXPECT_EQ(recorder().commands[0],
              "{\"event\":\"pellorVettorCommonData\", \"MODEM_MANUFACTURER=\":\"Quectel\",\n"
              "\"CCI=\":\"89014103211118510720\",\n\"SIMSTATUS=\":\"0,1\",\n\"MODEM_SERIAL_NUMBER=\":\"356938035643809\",\n"
              "\"MODEM_MODEL_NUMBER=\":\"EG25\",\n\"INTERNATIONAL_SIM_NUMBRER=\":\"310410123456789\",\n"
              "\"IMEI=\":\"356938035643809\",\n\"MODEM_FIRMWARE_VERSION=\":\"EG25GGBR07A08M2G\",\n"
              "\"APN=\":\"internet\",\n\"SIGNAL_STRENGTH=\":\"17\",\n\"IP_ADDRESS=\":\"203.0.113.9\"\n}");
    // From the scripted -52,-81,195,-10 the second number becomes RSRP and the fourth RSRQ.
    EXPECT_EQ(recorder().commands[1], "{\"event\":\"pellorVettorSignalData\", \n\"RSRP=\":\"-81\",\n\"RSRQ=\":\"-10\"\n}");
    EXPECT_EQ(member(recorder().commands[0], "SIMSTATUS="), "0,1");
    EXPECT_EQ(member(recorder().commands[1], "RSRQ="), "-10");
}

TEST_F(TesterStatsTest, TelitSignalDataCarriesTheWholeMonitorReplyAsJson)
{
    cellularModem("Telit");
    gatherVettorStat();
    gatherVettorSignalData();
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"AT+GMI", "AT+CCID", "AT#SIMDET?", "AT+GSN", "AT+GMM",
                                                         "AT+CIMI", "AT+CGSN", "AT+GMR", "AT+CGDCONT?", "AT+CSQ",
                                                         "AT+GMI", "AT#MONI"}));
    ASSERT_EQ(recorder().commands.size(), 2u);
    EXPECT_EQ(member(recorder().commands[0], "CCI="), "89390100002520001234");
    EXPECT_EQ(member(recorder().commands[0], "SIMSTATUS="), "2,1");
    const std::string& signal = recorder().commands[1];
    // Each carriage return and line feed of the reply arrives as a tab: three after the echo, four
    // before OK and two after it. They are escaped in the sent text, or the parse in member()
    // would fail.
    EXPECT_EQ(member(signal, "SIGNAL_STRENGTH="), std::string("AT#MONI\t\t\t") + monitor + "\t\t\t\tOK\t\t");
    EXPECT_EQ(member(signal, "RSRP="), "-95");
    EXPECT_EQ(member(signal, "RSRQ="), "-10");
    // The last 33 characters begin with the quote that closes the long monitor item, so this also
    // checks that the two values follow it directly.
    EXPECT_EQ(signal.substr(signal.size() - 33), "\",\n\"RSRP=\":\"-95\",\n\"RSRQ=\":\"-10\"\n}");
}

TEST_F(TesterStatsTest, OtherMakerOrSilentModemGivesEmptyItems)
{
    cellularModem("Sierra");
    gatherVettorStat();
    gatherVettorSignalData();
    // For a maker that is neither of the two known ones, the commands for SIM number, SIM state
    // and signal are left out, and their items stay in the text with empty values.
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"AT+GMI", "AT+GSN", "AT+GMM", "AT+CIMI", "AT+CGSN", "AT+GMR",
                                                         "AT+CGDCONT?", "AT+CSQ", "AT+GMI"}));
    ASSERT_EQ(recorder().commands.size(), 2u);
    EXPECT_NE(recorder().commands[0].find("\"CCI=\":\"\",\n\"SIMSTATUS=\":\"\",\n"), std::string::npos);
    EXPECT_EQ(recorder().commands[1], "{\"event\":\"pellorVettorSignalData\", \n\"RSRP=\":\"\",\n\"RSRQ=\":\"\"\n}");

    // The modem stops answering and ppp0 loses its address.
    modem->removePort("ttyUSB2");
    addresses.clear();
    recorder().commands.clear();
    gatherVettorStat();
    ASSERT_EQ(recorder().commands.size(), 1u);
    const std::string& text = recorder().commands[0];
    EXPECT_NE(text.find("\"MODEM_MANUFACTURER=\":\"\",\n"), std::string::npos);
    // Without a reply the strength is a number and falls to 0, a text item is empty, and the
    // missing address is NULL; three different marks for no data.
    EXPECT_NE(text.find("\"APN=\":\"\",\n\"SIGNAL_STRENGTH=\":\"0\",\n\"IP_ADDRESS=\":\"NULL\"\n}"), std::string::npos);
    EXPECT_EQ(member(text, "IMEI="), "");
}

TEST_F(TesterStatsTest, SignalSlotsKeepTheirValuesBetweenReplies)
{
    readQuectelData("AT+QCSQ\t\t\t+QCSQ: \"LTE\",-52,-81,195,-10\t\t\t\tOK\t\t");
    EXPECT_STREQ(valueSlot(quectel_values, 0), "-52");
    EXPECT_STREQ(valueSlot(quectel_values, 1), "-81");
    EXPECT_STREQ(valueSlot(quectel_values, 2), "195");
    EXPECT_STREQ(valueSlot(quectel_values, 3), "-10");
    // This reply has two numbers, so slots 0 and 1 change while slot 3 keeps its -10. The overlong
    // number is cut to nine characters, sign included.
    readQuectelData("+QCSQ: \"LTE\",-60,-1234567890123");
    EXPECT_STREQ(valueSlot(quectel_values, 0), "-60");
    EXPECT_STREQ(valueSlot(quectel_values, 1), "-12345678");
    EXPECT_STREQ(valueSlot(quectel_values, 3), "-10");
    // A reply without numbers changes nothing, so a slot may hold a value from an earlier reply.
    readQuectelData("+QCSQ: \"NOSERVICE\"");
    EXPECT_STREQ(valueSlot(quectel_values, 1), "-12345678");

    readTelitData("#MONI: RSRP:-95 RSRQ:-10\t\tOK");
    EXPECT_STREQ(valueSlot(telit_values, 0), "-95");
    EXPECT_STREQ(valueSlot(telit_values, 1), "-10");
    // RSRQ is absent here, so its slot keeps -10 while RSRP moves on to -101.
    readTelitData("#MONI: RSRP:-101 PWR:-70dbm");
    EXPECT_STREQ(valueSlot(telit_values, 0), "-101");
    EXPECT_STREQ(valueSlot(telit_values, 1), "-10");
}

TEST_F(TesterStatsTest, ItemsAndTextsStayValidAndWithinTheirSizes)
{
    const std::string item = vettorItem("APN=", std::string(300, '"'));
    EXPECT_LE(item.size(), vettorItemSize - 1);
    // An escaped quote takes two characters, hence the halving. The cut must fall between whole
    // escapes, because half of one would swallow the closing quote and the object would not parse.
    EXPECT_EQ(member("{" + item + "}", "APN="), std::string((vettorItemSize - 1 - 8) / 2, '"'));
    EXPECT_EQ(vettorItem("IMEI=", "a\\b\tc"), "\"IMEI=\":\"a\\\\b\\u0009c\"");

    struct Case {
        const char* reply;
        long strength;
    };
    // The strength is the number before the comma, with or without the echo and the space. A 99 is
    // passed on as it is, and a reply without a number gives 0.
    const Case cases[] = {{"AT+CSQ\t\t\t+CSQ: 17,99\t\t\t\tOK\t\t", 17}, {"+CSQ: 5,99", 5},
                          {"+CSQ:31,99", 31},                          {"+CSQ: 99,99", 99},
                          {"ERROR", 0},                                {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(csqSignalStrength(c.reply), c.strength) << c.reply;

    sendToPellorVettorData("pellorVettorCommonData", std::string(3000, 'x').c_str());
    ASSERT_EQ(recorder().commands.size(), 1u);
    // The limit applies to the whole text, the event name included, and not to the 3000 characters
    // alone.
    EXPECT_EQ(recorder().commands[0].size(), 2046u);
}

} // namespace
