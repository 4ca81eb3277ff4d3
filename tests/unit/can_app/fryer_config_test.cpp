// fryer.conf line rules, the configuration values, the system-configuration record and the
// vat layout accessors.
#include "config/conf_lines.h"
#include "config/crc16.h"
#include "model_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using modeltest::ModelTest;

// Configuration text is read line by line into the fryer configuration, which the tests examine
// through its accessors and through the packed system-configuration record. That record is eleven
// fixed bytes (device, network, DHCP, UI count, six vat types, key management) followed by four
// zero-terminated texts: SSID, pass phrase, store id and serial number. Values persist from one
// read to the next, so tests that read several texts reset the configuration in between where an
// old value would matter. Vat types and lane assignments arrive later, through setters, and feed
// the frypot numbering and lane positions.
class FryerConfigTest : public ModelTest {
protected:
    // Only the used part of the record, as its returned length states.
    std::vector<uint8_t> record()
    {
        uint8_t bytes[kSystemConfigSize];
        const uint16_t length = getSystemConfigRecord(bytes);
        return std::vector<uint8_t>(bytes, bytes + length);
    }

    // The whole buffer, including what lies beyond the used length. The array starts
    // uninitialized, so the zeros expected there must be written by getSystemConfigRecord.
    std::vector<uint8_t> fullRecord()
    {
        uint8_t bytes[kSystemConfigSize];
        getSystemConfigRecord(bytes);
        return std::vector<uint8_t>(bytes, bytes + kSystemConfigSize);
    }
};

// Joins the fixed bytes and the texts. Callers pass the string with an explicit length, because a
// plain literal would stop at the first embedded zero.
std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> head, const std::string& texts)
{
    std::vector<uint8_t> out(head);
    out.insert(out.end(), texts.begin(), texts.end());
    return out;
}

TEST_F(FryerConfigTest, RecordBytesLengthAndCrcOfTheWorkedExample)
{
    readConf("DEVICE_TYPE=GAS\nNETWORK_MODE=WI-FI\nDHCP=NO\nNUMBER_OF_UI=3\nKEY_MGMT=wpa-psk\n"
             "SSID=cafe\nPSK=secret7\nSTOREID=77\nSERIAL_NUMBER=A1\n");
    // The texts take 5 + 8 + 3 + 3 = 19 bytes, which with the 11 fixed ones gives 30. The literal
    // is split before 77 because "\077" would be read as a single octal character.
    const std::vector<uint8_t> expected =
        bytesOf({1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 2}, std::string("cafe\0secret7\0" "77\0A1\0", 19));
    EXPECT_EQ(record(), expected);
    EXPECT_EQ(getSystemConfigLength(), 30);
    const std::vector<uint8_t> all = fullRecord();
    for (size_t i = 30; i < all.size(); ++i) {
        ASSERT_EQ(all[i], 0) << i;
    }
    const std::vector<uint8_t> bytes = record();
    EXPECT_EQ(calcCrc16(0xFFFF, bytes.data(), bytes.size()), calcCrc16(0xFFFF, expected.data(), 30));

    // Vat types reported later land in bytes 4..9 and keep the length.
    setUiVatType(0, 1);
    setUiVatType(2, 2);
    setUiVatType(6, 1); // out of range: ignored
    EXPECT_EQ(record()[4], 1);
    EXPECT_EQ(record()[6], 2);
    EXPECT_EQ(getSystemConfigLength(), 30);
    EXPECT_EQ(getUiVatType(0), 1);
    EXPECT_EQ(getUiVatType(6), 0);
    EXPECT_EQ(getUiVatType(-1), 0);
}

// The receiver can tell the texts apart only by their terminators, so an empty pass phrase still
// takes one byte; without it the store id would move into its place.
TEST_F(FryerConfigTest, EmptyPassPhraseKeepsItsZeroByte)
{
    readConf("SSID=cafe\nSTOREID=77\nSERIAL_NUMBER=A1\n");
    EXPECT_EQ(record(), bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::string("cafe\0\0" "77\0A1\0", 12)));
}

TEST_F(FryerConfigTest, MissingFileGivesEmptyValuesAndAFifteenByteRecord)
{
    readConfigFile("/nonexistent/fryer.conf");
    // 11 fixed bytes plus one terminator for each of the four empty texts.
    EXPECT_EQ(getSystemConfigLength(), 15);
    EXPECT_EQ(record(), std::vector<uint8_t>(15, 0));
    EXPECT_EQ(getNumberOfUis(), 0);
    EXPECT_STREQ(getSerialNumber(), "");
    EXPECT_STREQ(getStoreId(), "");
    EXPECT_STREQ(getFryerSerialLine(), "");
    EXPECT_EQ(getNetworkMode(), 0);
    EXPECT_FALSE(isNtpEnabled());
}

TEST_F(FryerConfigTest, CrLfReadsExactlyLikeLf)
{
    const std::string lf = "STOREID=12\nSERIAL_NUMBER=SN1\nNETWORK_MODE=ETHERNET\nNUMBER_OF_UI=2\n"
                           "KEY_MGMT=wpa2-psk\nSSID=net\nPSK=pw\nTIMEZONE=UTC\nNTP=Enable\nDEVICE_TYPE=ELEC\nDHCP=YES\n";
    readConf(lf);
    const std::vector<uint8_t> lfRecord = fullRecord();
    // A copy, because the configuration is reset and read again before the comparison.
    const FryerConfig lfConfig = getFryerConfig();

    std::string crlf;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    resetFryerConfigForTests();
    readConf(crlf);
    EXPECT_EQ(fullRecord(), lfRecord);
    // Compares the structures byte by byte, so a stray carriage return behind a value's end would
    // be noticed too.
    EXPECT_EQ(std::memcmp(&getFryerConfig(), &lfConfig, sizeof lfConfig), 0);
    EXPECT_STREQ(getStoreId(), "12");
    EXPECT_STREQ(getTimezone(), "UTC");
    EXPECT_TRUE(isNtpEnabled());
    EXPECT_EQ(getNetworkMode(), 2);
    EXPECT_EQ(record()[0], 2);
    EXPECT_EQ(record()[2], 1);
    EXPECT_EQ(record()[10], 2);
}

TEST_F(FryerConfigTest, KeysAreFoundAnywhereAndTheFirstKeyTakesTheLine)
{
    // A leading # does not disable a line: the key is searched for anywhere in it. On the second
    // line SSID= takes everything after it, so the PSK= inside is not treated as a key.
    readConf("# STOREID=12\nSSID=PSK=x\nPSK=\nNOTE SERIAL_NUMBER=Z9 here\n");
    EXPECT_STREQ(getStoreId(), "12");
    EXPECT_STREQ(getSerialNumber(), "Z9 here");
    // The SSID is the five characters PSK=x; the pass phrase is empty.
    EXPECT_EQ(record(), bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                std::string("PSK=x\0\0" "12\0Z9 here\0", 18)));
}

// A later SERIAL_NUMBER replaces an earlier one, and EQUIPID then overrides the serial number. The
// fryer-serial line follows SERIAL_NUMBER alone and so still shows SECOND.
TEST_F(FryerConfigTest, SerialNumberAgainstEquipId)
{
    readConf("SERIAL_NUMBER=FIRST\nSERIAL_NUMBER=SECOND\nEQUIPID=EQ7\n");
    EXPECT_STREQ(getSerialNumber(), "EQ7");
    EXPECT_STREQ(getFryerSerialLine(), "FRYER_SERIAL_NUMBER=SECOND");

    resetFryerConfigForTests();
    readConf("EQUIPID=EQ7\n");
    EXPECT_STREQ(getSerialNumber(), "EQ7");
    EXPECT_STREQ(getFryerSerialLine(), "") << "EQUIPID alone leaves the fryer-serial line empty";
}

// No key at all leaves 0, but a key with an unusable value (empty, not a number, or outside 1 to
// 6) gives 6. With several keys the last one counts.
TEST_F(FryerConfigTest, NumberOfUis)
{
    const struct {
        const char* file;
        int uis;
    } cases[] = {
        {"STOREID=1\n", 0},        {"NUMBER_OF_UI=0\n", 6},  {"NUMBER_OF_UI=-1\n", 6},
        {"NUMBER_OF_UI=9\n", 6},   {"NUMBER_OF_UI=x\n", 6},  {"NUMBER_OF_UI=\n", 6},
        {"NUMBER_OF_UI=1\n", 1},   {"NUMBER_OF_UI=6\n", 6},  {"NUMBER OF UI=3\n", 3},
        {"NUMBER_OF_UI=4\r\n", 4}, {"NUMBER_OF_UI=2\nNUMBER_OF_UI=5\n", 5},
    };
    for (const auto& c : cases) {
        // Without the reset, a value from the previous case would remain wherever the new line
        // sets none.
        resetFryerConfigForTests();
        readConf(c.file);
        EXPECT_EQ(getNumberOfUis(), c.uis) << c.file;
        EXPECT_EQ(record()[3], c.uis) << c.file;
    }
}

TEST_F(FryerConfigTest, ModeValuesAreExactAndCaseSensitive)
{
    // A value that does not match exactly gives 0, even if only its case or a trailing space
    // differs. Both wpa-psk and wpa2-psk give 2.
    const struct {
        const char* line;
        int byte;  // record byte
        int value; // expected there
    } cases[] = {
        {"DEVICE_TYPE=GAS", 0, 1},     {"DEVICE TYPE=ELEC", 0, 2},     {"DEVICE_TYPE=gas", 0, 0},
        {"DEVICE_TYPE=GAS ", 0, 0},    {"NETWORK_MODE=ETHERNET", 1, 2}, {"NETWORK_MODE=WI-FI", 1, 1},
        {"NETWORK_MODE=CELLULAR", 1, 3}, {"NETWORK_MODE=wi-fi", 1, 0},  {"NETWORK_MODE=WIFI", 1, 0},
        {"DHCP=YES", 2, 1},            {"DHCP=NO", 2, 2},               {"DHCP=yes", 2, 0},
        {"KEY_MGMT=wpa", 10, 1},       {"KEY_MGMT=wpa2-psk", 10, 2},    {"KEY_MGMT=wpa-psk", 10, 2},
        {"KEY_MGMT=wpa-eap", 10, 3},   {"KEY_MGMT=wpa-pep", 10, 4},     {"KEY_MGMT=WPA", 10, 0},
    };
    for (const auto& c : cases) {
        resetFryerConfigForTests();
        readConf(std::string(c.line) + "\n");
        EXPECT_EQ(record()[static_cast<size_t>(c.byte)], c.value) << c.line;
    }
    readConf("NETWORK_MODE=CELLULAR\n");
    EXPECT_EQ(getNetworkMode(), 3);

    const struct {
        const char* line;
        bool on;
    } ntp[] = {{"NTP=Enable", true}, {"NTP=enable", false}, {"NTP=Enable ", false}, {"NTP=ENABLE", false}};
    for (const auto& c : ntp) {
        resetFryerConfigForTests();
        readConf(std::string(c.line) + "\n");
        EXPECT_EQ(isNtpEnabled(), c.on) << c.line;
    }
}

// Each text field keeps one byte for its terminator, so a store id field of 24 bytes holds 23
// characters.
TEST_F(FryerConfigTest, LongValuesAreCutToTheirFields)
{
    const std::string longText(100, 'a');
    readConf("STOREID=" + longText + "\nSERIAL_NUMBER=" + longText + "\nSSID=" + longText + "\nPSK=" + longText +
             "\nKEY_MGMT=wpa-psk-and-more\nTIMEZONE=Europe/Berlin   \t\nNTP=" + longText + "\n");
    EXPECT_EQ(std::strlen(getStoreId()), 23U);
    EXPECT_EQ(std::strlen(getSerialNumber()), 23U);
    // The value has 16 characters and the field holds 15. The cut text no longer matches a known
    // mode, so the record byte below is 0.
    EXPECT_STREQ(getConfKeyMgmt(), "wpa-psk-and-mor");
    EXPECT_EQ(record()[10], 0);
    EXPECT_STREQ(getTimezone(), "Europe/Berlin");
    EXPECT_EQ(std::strlen(getFryerConfig().ntpSetting), 15U);
    // The fixed bytes, then four full fields with their terminators: 187 bytes in all.
    EXPECT_EQ(getSystemConfigLength(), 11 + 64 + 64 + 24 + 24);

    resetFryerConfigForTests();
    // Trailing blanks are trimmed from a time zone, but here the cut at 31 characters falls well
    // before them.
    readConf("TIMEZONE=" + std::string(40, 'z') + "  \n");
    EXPECT_EQ(std::string(getTimezone()), std::string(31, 'z'));
}

// With kConfLineMax characters in front, the key begins exactly at the start of the second piece.
// One x fewer would leave its S at the end of the first piece and split the key.
TEST_F(FryerConfigTest, LongLinesAreReadInPiecesOf511)
{
    // The second piece of the physical line is a line of its own.
    readConf(std::string(kConfLineMax, 'x') + "STOREID=5\n");
    EXPECT_STREQ(getStoreId(), "5");
}

TEST_F(FryerConfigTest, PassPhraseAndSsidNeverReachTheLog)
{
    testing::internal::CaptureStdout();
    readConf("SSID=hidden-net\nPSK=TopSecret99\nKEY_MGMT=wpa-psk\nNETWORK_MODE=WI-FI\n");
    // Ends the capture before the checks, so their own messages are printed normally. The last
    // check proves that the log was really captured, since the two searches for secrets would also
    // succeed on an empty one.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("TopSecret99"), std::string::npos);
    EXPECT_EQ(log.find("hidden-net"), std::string::npos);
    EXPECT_NE(log.find("Gateway board configured as Wi-Fi network"), std::string::npos);
}

// Each UI has two positions. A full vat (type 1) uses the second and leaves the first at 0, while
// a split one (type 2) uses both: UI index 1 gets frypots 2 and 3, so the full vat of index 2
// becomes frypot 4 at position 5. Numbers run on across UIs without gaps.
TEST_F(FryerConfigTest, CheckuitypeGivesFrypotIdsInPositionOrder)
{
    readConf("NUMBER_OF_UI=3\n");
    setUiVatType(0, 1);
    setUiVatType(1, 2);
    setUiVatType(2, 1);
    checkuitype();
    const int expected[kVatPositions] = {0, 1, 2, 3, 0, 4, 0, 0, 0, 0, 0, 0};
    for (int p = 0; p < kVatPositions; ++p) {
        EXPECT_EQ(getVatIdAtPosition(p), expected[p]) << p;
    }
    EXPECT_EQ(getVatIdAtPosition(-1), 0);
    EXPECT_EQ(getVatIdAtPosition(12), 0);
}

// An assignment can come from a frame, with the UI index and the value as its first two bytes, or
// directly from two numbers.
TEST_F(FryerConfigTest, LaneAssignmentAndLanePosition)
{
    setLaneAssignment(modeltest::frame(0x1A3, {1, 2}));
    setLaneAssignment(modeltest::frame(0x1A3, {6, 2})); // UI index out of range: nothing
    EXPECT_EQ(getLaneAssignment(1), 2);
    EXPECT_EQ(getLaneAssignment(6), 0);
    EXPECT_EQ(getLaneAssignment(-1), 0);
    setLaneAssignment(3, 9);

    // Only software type 1 computes a position. With assignment 2, lanes 4 to 7 become 0 to 3;
    // with assignment 0, lane 6 becomes 1; an assignment outside the known ones gives 0. An
    // unknown UI gives 4, one past the highest position.
    const struct {
        int8_t ui;
        uint8_t lane;
        uint8_t softwareType;
        uint8_t position;
    } cases[] = {
        {1, 4, 1, 0}, {1, 5, 1, 1}, {1, 6, 1, 2}, {1, 7, 1, 3}, // assignment 2
        {0, 4, 1, 0}, {0, 6, 1, 1},                             // assignment 0
        {3, 7, 1, 0},                                           // assignment 9: otherwise 0
        {1, 7, 2, 7}, {1, 9, 3, 9}, {1, 1, 4, 1},               // the lane itself
        {6, 1, 1, 4}, {-1, 1, 1, 4},                            // unknown UI
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getLanePosition(c.ui, c.lane, c.softwareType), c.position)
            << int(c.ui) << " " << int(c.lane) << " " << int(c.softwareType);
    }
}

TEST(ConfLines, FindValueTakesTheFirstOccurrence)
{
    // The result points into the searched line just behind the key and runs to the line's end, so
    // a second key stays part of the value. An absent key gives a null pointer.
    EXPECT_STREQ(findConfValue("A=1 A=2", "A="), "1 A=2");
    EXPECT_EQ(findConfValue("SSID", "SSID="), nullptr);
    char out[4];
    // The limit counts characters without the terminator, so a limit of 3 needs a buffer of 4.
    copyConfValue(out, 3, "abcdef");
    EXPECT_STREQ(out, "abc");
}

} // namespace
