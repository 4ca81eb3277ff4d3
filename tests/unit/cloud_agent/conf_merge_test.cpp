/*
 * Checks how a delivered fryer.conf is merged into the one in use. changeSettings goes through the
 * new file, drops lines whose key it does not know or whose value checkParameterValid refuses, and
 * has the others replaced or appended in the current file. The merge helper writes both files
 * afresh, so every call stands alone and its return value is the whole merged text. The tests also
 * look at what a rewrite must keep, such as the file mode, and at what must stay out of the log.
 */
#include "agent_test_support.h"

#include "read_fryer_conf/conf_merge.h"

#include <sys/stat.h>

using namespace agenttest;

namespace {

class MergeTest : public AgentTest {
protected:
    std::string merge(const std::string& current, const std::string& incoming, int* result = nullptr)
    {
        writeFile(currentPath(), current);
        writeFile(newPath(), incoming);
        int rc = changeSettings(newPath().c_str(), currentPath().c_str());
        if (result != nullptr)
            *result = rc;
        return readFile(currentPath());
    }
    std::string currentPath() const { return root + "/conf/fryer.conf"; }
    std::string newPath() const { return root + "/pkg/fryer.conf"; }
};

TEST_F(MergeTest, KeysMatchOnlyAtTheStartOfALineAndInvalidValuesAreSkipped)
{
    int result = 0;
    // Of the five new lines two take effect: the serial is replaced and STOREID appended. The 7
    // and the lower-case wi-fi are refused, NTP keeps its value, and the result is still 1.
    std::string merged = merge("SERIAL_NUMBER=S123\nFRYER_SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\nNETWORK_MODE=ETHERNET\n"
                               "NTP=Enable\n",
                               "SERIAL_NUMBER=S999\nNUMBER_OF_UI=7\nNETWORK_MODE=wi-fi\nNTP=Disable\nSTOREID=55\n",
                               &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(merged, "SERIAL_NUMBER=S999\nFRYER_SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\nNETWORK_MODE=ETHERNET\n"
                      "NTP=Enable\nSTOREID=55\n");
    // A new FRYER_SERIAL_NUMBER= line is no key of the table: the gateway's serial stays.
    EXPECT_EQ(merge("SERIAL_NUMBER=S1\n", "FRYER_SERIAL_NUMBER=123\r\n"), "SERIAL_NUMBER=S1\n");
}

TEST_F(MergeTest, ValueChecksOfTheThreeCheckedKeys)
{
    // The accepted range is 1 to 6. One leading space or plus sign passes, but the three
    // characters of 003 do not, nor does anything after the digit.
    const std::vector<std::pair<std::string, bool>> numberOfUi = {
        {"6", true}, {"1", true}, {" 3", true}, {"+4", true}, {"7", false}, {"0", false},
        {"-1", false}, {"x", false}, {"", false}, {"003", false}, {"6abc", false}, {"10", false}};
    for (const auto& [value, taken] : numberOfUi)
        EXPECT_EQ(checkParameterValid(3, value.c_str()), taken ? 1 : 0) << "NUMBER_OF_UI=" << value;
    for (const char* mode : {"DISABLED", "ETHERNET", "WI-FI", "CELLULAR", ""})
        EXPECT_EQ(checkParameterValid(4, mode), 1) << mode;
    // The comparison is exact in case and spacing. An empty value passes, though, so a new file
    // can clear the mode, as the merge below shows.
    for (const char* mode : {"wi-fi", "Ethernet", "WIFI", " ETHERNET"})
        EXPECT_EQ(checkParameterValid(4, mode), 0) << mode;
    for (const char* key : {"none", "wpa-none", "wpa-psk", "wpa-eap", ""})
        EXPECT_EQ(checkParameterValid(5, key), 1) << key;
    EXPECT_EQ(checkParameterValid(5, "WPA-PSK"), 0);
    EXPECT_EQ(checkParameterValid(7, "anything at all"), 1);
    EXPECT_EQ(merge("NETWORK_MODE=WI-FI\n", "NETWORK_MODE=\n"), "NETWORK_MODE=\n");
    // The refused 0 comes later but does not undo the valid 6 before it.
    EXPECT_EQ(merge("NUMBER_OF_UI=2\n", "NUMBER_OF_UI=6\nNUMBER_OF_UI=0\n"), "NUMBER_OF_UI=6\n");
}

TEST_F(MergeTest, AppendsMissingKeysWithALineEndAndTheLaterValueWins)
{
    // The last line of the current file has no line end and must get one, or PSK would be glued to
    // it. APN=a is appended first and then replaced by APN=b; EQUIPID is not taken over.
    EXPECT_EQ(merge("STOREID=1\nNTP=Enable", "PSK=secret\nAPN=a\nAPN=b\nEQUIPID=9\n"),
              "STOREID=1\nNTP=Enable\nPSK=secret\nAPN=b\n");
    EXPECT_EQ(merge("", "DHCP=on"), "DHCP=on\n");
    // Every line of the current file that begins with the key takes the new value.
    EXPECT_EQ(merge("SSID=a\r\nX=1\nSSID=b\n", "SSID=c\n"), "SSID=c\nX=1\nSSID=c\n");
}

TEST_F(MergeTest, RewriteKeepsTheModeLeavesNoTemporaryFileAndLogsNoSecret)
{
    writeFile(currentPath(), "PSK=old\n");
    chmod(currentPath().c_str(), 0640);
    writeFile(newPath(), "PSK=hunter2\nPASSWORD=pw-77\nKEY_MGMT=wpa-psk\nNETWORK_MODE=CELLULAR\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(changeSettings(newPath().c_str(), currentPath().c_str()), 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(currentPath()), "PSK=hunter2\nPASSWORD=pw-77\nKEY_MGMT=wpa-psk\nNETWORK_MODE=CELLULAR\n");
    struct stat info {};
    ASSERT_EQ(stat(currentPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The folder holds one entry, the configuration itself; a temporary file left behind would be
    // the second.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/conf"), {}), 1);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("pw-77"), std::string::npos);
    EXPECT_NE(log.find("Gateway board configured as wpa-psk"), std::string::npos);
    EXPECT_NE(log.find("Gateway board configured as CELLULAR"), std::string::npos);
}

TEST_F(MergeTest, MissingNewFileMergesNothingAndAnUnreadableCurrentFileFails)
{
    writeFile(currentPath(), "A=1\n");
    EXPECT_EQ(changeSettings((root + "/nothing").c_str(), currentPath().c_str()), 1);
    EXPECT_EQ(readFile(currentPath()), "A=1\n");
    writeFile(newPath(), "NUMBER_OF_UI=9\nAPN=x\n");
    // A skipped value needs no file; the first key that does stops the merge.
    testing::internal::CaptureStdout();
    // NUMBER_OF_UI=9 is refused before the missing file matters. APN=x is valid, cannot be
    // written, and ends the merge with 0.
    EXPECT_EQ(changeSettings(newPath().c_str(), (root + "/missing/fryer.conf").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Updating \"fryer.conf\" failed"), std::string::npos);
    // Mind the opposite sense: here 1 stands for the file that could not be rewritten, while
    // changeSettings returns 1 for a completed merge.
    EXPECT_EQ(replace_line_in_conf_file((root + "/missing/fryer.conf").c_str(), 3, "9"), 1);
}

} // namespace
