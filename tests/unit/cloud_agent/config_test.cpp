/*
 * Follows the settings from the files into the agent's globals and back. readFryerConf loads the
 * network values and the serial, addDataToDeviceConf writes the network values into deviceConfig,
 * and readDeviceConfig fills the slots, topics, client id and upload address from there. The
 * serial has to be known before readDeviceConfig, because the topics and the client id are built
 * from it. Separately, readModeConfig fetches the mode texts and applyModeConfig turns them into
 * numbers. Each test writes its files under the private root and compares the globals or the
 * rewritten file.
 */
#include "agent_test_support.h"

#include "publishSubscribe/file_util.h"

using namespace agenttest;

namespace {

class ConfigTest : public AgentTest {};

TEST_F(ConfigTest, FryerConfValuesFollowTheLineRules)
{
    // DIALIN is found in the middle of a line, so a key need not stand at its start. For the same
    // reason FRYER_SERIAL_NUMBER also matches as SERIAL_NUMBER and its value wins. The merge of
    // fryer.conf is stricter and matches at the start of a line. Carriage returns are dropped, and
    // the 60 characters of PROVIDER are cut to 49.
    writeFile(path(paths::fryerConf), "NETWORK_MODE=CELLULAR\r\n"
                                      "APN=internet.example\r\n"
                                      "PROVIDER=" + std::string(60, 'p') + "\n"
                                      "X=1 DIALIN=*99#\n"
                                      "SERIAL_NUMBER=S-OLD\n"
                                      "FRYER_SERIAL_NUMBER=S-NEW\n");
    readFryerConf();
    EXPECT_EQ(networkMode.get(), "CELLULAR");
    EXPECT_STREQ(apn, "internet.example");
    EXPECT_EQ(std::string(provider), std::string(49, 'p'));
    EXPECT_STREQ(dialNum, "*99#");
    EXPECT_EQ(serialNumber.get(), "S-NEW"); // the later matching line wins
}

TEST_F(ConfigTest, UnknownNetworkModeLeavesItEmptyAndDeviceConfigGetsEmptyValue)
{
    // WIFI without the hyphen is not a known mode, so the mode stays empty. That empty value then
    // overwrites ETHERNET in deviceConfig instead of leaving the old entry. The topic placeholders
    // stay, since they are filled in memory by readDeviceConfig.
    writeFile(path(paths::fryerConf), "NETWORK_MODE=WIFI\nSERIAL_NUMBER=S1\n");
    writeFile(path(paths::deviceConfig), "PUBLISH_TOPIC:\"pub/xxxx/yyyy/\"\nNETWORK_TYPE:\"ETHERNET\"\n");
    readFryerConf();
    addDataToDeviceConf();
    EXPECT_EQ(readFile(path(paths::deviceConfig)),
              "PUBLISH_TOPIC:\"pub/xxxx/yyyy/\"\nNETWORK_TYPE:\"\"\nAPN:\"\"\nPROVIDER:\"\"\nDIALIN:\"\"\n");
}

TEST_F(ConfigTest, NetworkKeysReplaceEveryKeyLineAndKeepValuesOutOfAnyShell)
{
    // Text before a key is kept, here the comment sign, while everything after it is replaced, so
    // the word trailing disappears. The last line has no line end and gets one before the missing
    // keys are appended.
    std::string before = "PUBLISH_STATE:\"enable\"\n"
                         "APN:\"old\" trailing\n"
                         "# APN:\"second\"\n"
                         "DIALIN:\"*99#\"";
    writeFile(path(paths::deviceConfig), before);
    networkMode.set("CELLULAR");
    // Quotes, a command substitution and backticks have to reach the file character for character,
    // which would not happen if a shell saw them.
    std::strcpy(apn, "a'$(rm -rf /)\"`x`");
    std::strcpy(provider, "prov");
    std::strcpy(dialNum, "*98#");
    addDataToDeviceConf();
    EXPECT_EQ(readFile(path(paths::deviceConfig)), "PUBLISH_STATE:\"enable\"\n"
                                                   "APN:\"a'$(rm -rf /)\"`x`\"\n"
                                                   "# APN:\"a'$(rm -rf /)\"`x`\"\n"
                                                   "DIALIN:\"*98#\"\n"
                                                   "NETWORK_TYPE:\"CELLULAR\"\n"
                                                   "PROVIDER:\"prov\"\n");
    EXPECT_FALSE(std::filesystem::exists(path(paths::deviceConfig) + ".tmp"));
}

TEST_F(ConfigTest, MissingDeviceConfigIsCreatedWithTheFourNetworkLines)
{
    networkMode.set("ETHERNET");
    addDataToDeviceConf();
    EXPECT_EQ(readFile(path(paths::deviceConfig)), "NETWORK_TYPE:\"ETHERNET\"\nAPN:\"\"\nPROVIDER:\"\"\nDIALIN:\"\"\n");
}

TEST_F(ConfigTest, UnreadableConfigFilesAreLeftAsTheyAre)
{
    // A deviceConfig that is there but cannot be read (here a link to a folder) is not "missing".
    std::filesystem::create_directories(root + "/elsewhere");
    // A link to a folder can be opened but not read, and unlike a file without read permission
    // this also holds when the tests run as root.
    std::filesystem::create_directory_symlink(root + "/elsewhere", path(paths::deviceConfig));
    std::filesystem::create_directory_symlink(root + "/elsewhere", path(paths::dataModesConfig));
    testing::internal::CaptureStdout();
    addDataToDeviceConf();
    readDeviceConfig();
    readModeConfig();
    std::string log = testing::internal::GetCapturedStdout();
    // Taking the error for a missing file would mean writing a new one and losing the link, so the
    // link itself is checked and not just the log.
    EXPECT_TRUE(std::filesystem::is_symlink(path(paths::deviceConfig)));
    EXPECT_TRUE(std::filesystem::is_symlink(path(paths::dataModesConfig)));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/elsewhere"));
    EXPECT_NE(log.find("deviceConfig cannot be read (Is a directory); left as it is"), std::string::npos);
    EXPECT_EQ(log.find("deviceConfig file not found"), std::string::npos);
}

TEST_F(ConfigTest, DeviceConfigSlotsTopicsAndClientId)
{
    writeFile(path(paths::deviceConfig), "PUBLISH_TOPIC:\"pub/xxxx/yyyy/xxxx\"\r\n"
                                         "PUBLISH_STATE:\"enable\"\n"
                                         "JOB_TOPIC:\"$aws/things/xxxx/jobs/\"\n"
                                         "SHADOW_TOPIC:\"$aws/things/xxxx/shadow/update\"\n"
                                         "OFFLINE_STORAGE:\"enable\"\n"
                                         "BRAND_ID:\"OTHER\"\n"
                                         "NETWORK_TYPE:abc\n"
                                         "NETWORK_SSID:\"x\"\n"
                                         "APN:\"" + std::string(150, 'a') + "\"\n"
                                         "PROVIDER:\"\n");
    // Set before the read. S1 and the brand give the client id S1_BRANVIK, which replaces xxxx in
    // the job and shadow topics. The publish topic takes the two parts separately, at xxxx and
    // yyyy.
    serialNumber.set("S1");
    readDeviceConfig();
    EXPECT_STREQ(AWS_IOT_MQTT_CLIENT_ID, "S1_BRANVIK");
    EXPECT_STREQ(deviceConfigContent[slot::PublishTopic], "pub/S1/BRANVIK/xxxx"); // first occurrence only
    EXPECT_STREQ(deviceConfigContent[slot::JobTopic], "$aws/things/S1_BRANVIK/jobs/");
    EXPECT_STREQ(deviceConfigContent[slot::ShadowTopic], "$aws/things/S1_BRANVIK/shadow/update");
    // The file says OTHER, but the brand already held by the agent has priority.
    EXPECT_STREQ(deviceConfigContent[slot::BrandId], "BRANVIK");
    EXPECT_STREQ(deviceConfigContent[slot::DeviceId], "S1");
    EXPECT_STREQ(deviceConfigContent[slot::NetworkType], "b"); // first and last character dropped
    EXPECT_STREQ(deviceConfigContent[slot::NetworkSsid], "x");
    EXPECT_STREQ(deviceConfigContent[slot::Provider], "");
    // Over-long values are cut to the slot.
    EXPECT_EQ(std::string(deviceConfigContent[slot::Apn]), std::string(99, 'a'));

    applyPublishAndStorageSwitches();
    // SetUp starts both switches at 1, so the storage switch is the one seen to change. The
    // publish switch accepts the lower-case word that the storage switch refuses.
    EXPECT_EQ(publishStateflag.load(), 1);
    EXPECT_EQ(enableDb.load(), 0); // "enable" is not "ENABLE"
}

TEST_F(ConfigTest, BatchUploadAddressIsReadWholeAndKeptApartFromTheSlots)
{
    // An address longer than a read line and longer than a slot; the last line with the key wins.
    std::string address = "https://batch.test/" + std::string(2100, 'a');
    writeFile(path(paths::deviceConfig), "BATCH_UPLOAD_URL:\"https://first.test/\"\n"
                                         "PUBLISH_STATE:\"enable\"\r\n"
                                         "BATCH_UPLOAD_URL:\"" + address + "\"\r\n"
                                         "OFFLINE_STORAGE:\"ENABLE\"");
    serialNumber.set("S1");
    readDeviceConfig();
    // The address is longer than 2047 characters and is cut there, leaving room for the
    // terminator. The lines around it must still be read correctly, which the two slots below
    // confirm.
    EXPECT_EQ(std::string(batchUploadUrl), address.substr(0, 2047));
    EXPECT_STREQ(deviceConfigContent[slot::PublishState], "enable");
    EXPECT_STREQ(deviceConfigContent[slot::OfflineStorage], "ENABLE");

    writeFile(path(paths::deviceConfig), "PUBLISH_STATE:\"enable\"\nBATCH_UPLOAD_URL:\"\"\n");
    readDeviceConfig();
    EXPECT_STREQ(batchUploadUrl, "");
    // Puts an address back between the two empty results. The last check then proves that a file
    // without the key clears a stored address, so no upload goes to a stale one.
    writeFile(path(paths::deviceConfig), "BATCH_UPLOAD_URL:\"https://b.test/x\"\n");
    readDeviceConfig();
    EXPECT_STREQ(batchUploadUrl, "https://b.test/x");
    writeFile(path(paths::deviceConfig), "PUBLISH_STATE:\"enable\"\n");
    readDeviceConfig();
    EXPECT_STREQ(batchUploadUrl, "");
}

TEST_F(ConfigTest, ClientIdIsCutTo36Characters)
{
    writeFile(path(paths::deviceConfig), "SHADOW_TOPIC:\"s/xxxx\"\n");
    serialNumber.set(std::string(30, '9'));
    readDeviceConfig();
    // 30 digits and the 8 characters of _BRANVIK make 38, so the last two are dropped.
    EXPECT_EQ(std::string(AWS_IOT_MQTT_CLIENT_ID), std::string(30, '9') + "_BRANV");
}

TEST_F(ConfigTest, MissingDeviceConfigLeavesEverySlotEmpty)
{
    serialNumber.set("S1");
    readDeviceConfig();
    // Even the device id stays empty although the serial is known: without the file no slot is
    // filled.
    EXPECT_STREQ(deviceConfigContent[slot::DeviceId], "");
    EXPECT_STREQ(AWS_IOT_MQTT_CLIENT_ID, "");
}

// The search for the duration goes on from where the mode was found. With the two lines swapped
// the duration has already been passed and stays 0. Other lines between them do no harm, and a
// value that is no number counts as 0.
TEST_F(ConfigTest, ModeConfigKeysAreSoughtInTurn)
{
    struct Case {
        const char* file;
        int mode;
        int duration;
    } cases[] = {
        {"MODE_TYPE=3\nMODE_DURATION=60", 3, 60},
        {"MODE_DURATION=60\nMODE_TYPE=3\n", 3, 0},
        {"MODE_TYPE=abc\r\nMODE_DURATION=", 0, 0},
        {"junk\nMODE_TYPE=2\njunk\nMODE_DURATION=15\n", 2, 15},
        // past int: held at its limits (atoi wrapped these on 64 bits and clamped to LONG_MAX on 32)
        {"MODE_TYPE=4294967299\nMODE_DURATION=99999999999", 2147483647, 2147483647},
        {"MODE_TYPE=3\nMODE_DURATION=-4294967296", 3, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        // Without this a key missing from one file would keep the text of the case before.
        std::memset(modeConfigContent, 0, sizeof modeConfigContent);
        writeFile(path(paths::dataModesConfig), c.file);
        readModeConfig();
        applyModeConfig();
        EXPECT_EQ(modeType.load(), c.mode) << c.file;
        EXPECT_EQ(modeDuration.load(), c.duration) << c.file;
    }
}

TEST_F(ConfigTest, MissingModeConfigGivesModeZero)
{
    readModeConfig();
    applyModeConfig();
    EXPECT_EQ(modeType.load(), 0);
    EXPECT_EQ(modeDuration.load(), 0);
}

TEST_F(ConfigTest, ModeConfigIsRewrittenWhole)
{
    // The EXTRA line is lost on purpose of the check: the file is written anew from the two
    // numbers, without a final line end, in the form the reading test above starts with.
    writeFile(path(paths::dataModesConfig), "MODE_TYPE=3\nMODE_DURATION=60\nEXTRA=1\n");
    updateDataModesConfigFile(1, 3600);
    EXPECT_EQ(readFile(path(paths::dataModesConfig)), "MODE_TYPE=1\nMODE_DURATION=3600");
}

TEST_F(ConfigTest, FileReadLimitsAndReadOnlyFiles)
{
    std::string file = root + "/f";
    // Room for 500 characters and the terminator. A file of 501 is refused with -1 instead of
    // being cut, one of exactly 500 is read whole, and an empty one succeeds with an empty string,
    // which sets it apart from a missing file.
    char buffer[501] = {};
    writeFile(file, std::string(501, 'x'));
    EXPECT_EQ(FileRead(file.c_str(), buffer), -1);
    writeFile(file, "");
    EXPECT_EQ(FileRead(file.c_str(), buffer), 0);
    EXPECT_STREQ(buffer, "");
    writeFile(file, std::string(500, 'y'));
    EXPECT_EQ(FileRead(file.c_str(), buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(500, 'y'));
    EXPECT_EQ(FileRead((root + "/missing").c_str(), buffer), -1);
}

} // namespace
