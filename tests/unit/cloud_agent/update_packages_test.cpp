#include "job_test_support.h"

#include "publishSubscribe/update_packages.h"

#include <cstdlib>

using namespace agenttest;

namespace {

// Names job c5, the id that some tests also write to the firmware status file.
const std::string topic = jobTopic + "c5/update";

// Fixture with a staging folder next to the device tree. Members go in with put(), pack() turns
// them into an archive where the code looks for one, and exists() and modeOf() inspect the result.
class PackageTest : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        stage = root + "/stage";
        std::filesystem::create_directories(stage);
        backupArgs = standIn(updpaths::backupScript);
        fixArgs = standIn(updpaths::fixCrScript);
        // The merge tests start from these two lines: a package may replace the serial number, but
        // NUMBER_OF_UI has to stay 2.
        writeFile(path(paths::fryerConf), "SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\n");
    }

    // With no name this is the folder itself, which the tests use to clear or recreate it. The
    // name is appended without a separator, so the folder constant has to end in a slash.
    std::string firmware(const std::string& name = "") const { return path(updpaths::firmwareFolder) + name; }
    std::string handOff(const std::string& name) const { return path(updpaths::handOffFolder) + name; }
    // The name may contain subfolders, as in "uix7/service/K96pellor", and missing ones are
    // created. The mode is set by chmod afterwards so that the umask of the test run cannot change
    // it.
    void put(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        writeFile(stage + "/" + name, content);
        chmod((stage + "/" + name).c_str(), mode);
    }
    // Packs the staged members into the firmware updates folder (zip keeps links as links).
    void pack(const std::string& archive, const std::string& members)
    {
        std::string target = firmware(archive);
        // The members go to the shell unquoted, so one string can list several, as in "fryer.conf
        // config certs"; a caller with an unusual name adds its own quotes. The search for .zip is
        // case-sensitive, so abc.ZIP and abc.bin are packed by tar.
        std::string command = archive.find(".zip") != std::string::npos
                                  ? "cd '" + stage + "' && zip -q -y -r '" + target + "' " + members
                                  : "tar -czf '" + target + "' -C '" + stage + "' " + members;
        // A failed assertion leaves only this helper, not the calling test, so the command is
        // printed to explain the failures that follow.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Uses lstat so that a link counts as present even when its target is missing; a check that
    // nothing was installed would otherwise overlook a dangling link.
    bool exists(const std::string& fullPath) const
    {
        struct stat info {};
        return lstat(fullPath.c_str(), &info) == 0;
    }
    // Follows links and masks off the file type bits, so the result compares directly with a value
    // such as 0755. When stat fails, the zeroed struct gives 0.
    mode_t modeOf(const std::string& fullPath) const
    {
        struct stat info {};
        stat(fullPath.c_str(), &info);
        return info.st_mode & 07777;
    }

    std::string stage;
    std::string backupArgs;
    std::string fixArgs;
};

// The extension has to occur in the format text, ignoring case: "TAR.GZ" and "application/zip"
// match, while "tgz" does not contain "tar.gz" and leaves pkg.tgz as it was. A file that already
// has the expected name gives 0 as well.
TEST_F(PackageTest, RenamingNeedsTheExtensionInTheFormatText)
{
    struct Case {
        const char* received;
        const char* expected;
        const char* format;
        const char* extension;
        // 1 means the file now has the expected name, 0 that it kept the received one.
        int result;
    };
    const std::vector<Case> cases = {
        {"ControllerSoftware.zip", "ControllerSoftware.zip", "zip", "zip", 0},
        {"abc.ZIP", "ControllerSoftware.zip", "ZIP", "zip", 1},
        {"abc", "ControllerSoftware.zip", "application/zip", "zip", 1},
        {"abc.bin", "ControllerSoftware.zip", "bin", "zip", 0},
        {"pkg.tgz", "pellor_aws.tar.gz", "TAR.GZ", "tar.gz", 1},
        {"pkg.tgz", "pellor_aws.tar.gz", "tgz", "tar.gz", 0},
        {"m", "MENU.cbr", "CBR", "cbr", 1},
    };
    for (const Case& c : cases) {
        // Removes what the last case left; otherwise an earlier ControllerSoftware.zip could
        // satisfy the check of a later case.
        std::filesystem::remove_all(firmware());
        writeFile(firmware(c.received), "x");
        EXPECT_EQ(checkAndRenameUploadFiles(c.received, c.expected, c.format, c.extension, firmware().c_str()), c.result)
            << c.received << " " << c.format;
        EXPECT_TRUE(exists(firmware(c.result == 1 ? c.expected : c.received))) << c.received;
    }
}

// An entry makes the zip a configuration package when fryer.conf, config or certs stands in its
// path as a whole word. A slash or hyphen ends a word but an underscore does not, so "a-certs-b"
// counts and "pellor_config_aws/a" does not.
TEST_F(PackageTest, ZipKindFollowsWholeWordEntryNames)
{
    const std::vector<std::pair<std::string, bool>> table = {
        {"fryer.conf", true},     {"config/a.txt", true},   {"x/certs/c.pem", true}, {"cfg/config", true},
        {"pellor_config_aws/a", false}, {"myconfig.bin", false}, {"configs/a", false},  {"fw/UIB.bin", false},
        {"fryer.confx", false},   {"a-certs-b", true}};
    for (const auto& [member, configuration] : table) {
        std::filesystem::remove_all(firmware());
        std::filesystem::create_directories(firmware());
        // The stage is emptied so that the archive's single member alone decides the kind.
        std::filesystem::remove_all(stage);
        put(member, "data");
        pack("p.zip", "'" + member + "'");
        resetUpdateFlagsForTests();
        updFileType = 9;
        EXPECT_EQ(checkArchievedFiles(firmware("p.zip").c_str()), 0) << member;
        EXPECT_EQ(updFileType.load(), configuration ? ConfigurationPackage : ControllerSoftwarePackage) << member;
        EXPECT_EQ(isFryerConfUpdate.load(), configuration ? 1 : 0) << member;
    }
    // A missing archive is classed as controller software. The last row of the table left the kind
    // at ConfigurationPackage, so the next check shows that this call changed it.
    EXPECT_EQ(checkArchievedFiles(firmware("missing.zip").c_str()), 0);
    EXPECT_EQ(updFileType.load(), ControllerSoftwarePackage);
}

TEST_F(PackageTest, ControllerSoftwareIsMovedToTheHandOffFolderWithItsMarker)
{
    put("UIB.bin", "image");
    pack("abc.ZIP", "UIB.bin");
    // Read before the call, because the hand-off moves the file away.
    std::string bytes = readFile(firmware("abc.ZIP"));
    EXPECT_TRUE(handOffControllerPackage("abc.ZIP", "ZIP", "CONTROLLER_SW", topic.c_str()));
    EXPECT_EQ(readFile(handOff("ControllerSoftware.zip")), bytes);
    EXPECT_EQ(readFile(handOff("controllerSwAvail.txt")), "");
    EXPECT_FALSE(exists(firmware("ControllerSoftware.zip")));
    EXPECT_EQ(isControllewSWUpgrade.load(), 1);
    // Handing the package on publishes nothing; the flag and the marker file are the only signs of
    // it here.
    EXPECT_TRUE(sent().empty());

    // A format text without zip: not renamed, nothing handed on, no status.
    resetUpdateFlagsForTests();
    // The first half left its marker and archive here, and they would defeat the check that
    // nothing is handed on.
    std::filesystem::remove_all(path(updpaths::handOffFolder));
    std::filesystem::create_directories(path(updpaths::handOffFolder));
    pack("abc.bin", "UIB.bin");
    // True is returned although no package was passed on, so the return value does not report a
    // hand-off.
    EXPECT_TRUE(handOffControllerPackage("abc.bin", "bin", "CONTROLLER_SW", topic.c_str()));
    EXPECT_FALSE(exists(handOff("controllerSwAvail.txt")));
    EXPECT_EQ(isControllewSWUpgrade.load(), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PackageTest, ConfigurationPackageIsMergedCopiedReportedAndRestarts)
{
    // Carries the job id and type of the update in progress. The call below passes a topic with
    // the id "kept", yet the status is expected on the topic of c5, so the id in this file takes
    // precedence.
    writeFile(path(updpaths::firmwareStatusFile), "c5,CONTROLLER_SW");
    put("fryer.conf", "SERIAL_NUMBER=S999\nNUMBER_OF_UI=7\nSTOREID=55\n");
    put("config/awsConfig_RQS", "RQS");
    put("certs/root.pem", "ROOT");
    pack("pellor_config_aws.zip", "fryer.conf config certs");
    EXPECT_TRUE(handOffControllerPackage("pellor_config_aws.zip", "zip", "CONTROLLER_SW", (jobTopic + "kept/update").c_str()));
    // The merge worked line by line: SERIAL_NUMBER goes from S123 to S999, NUMBER_OF_UI keeps the
    // device's 2 although the package says 7, and STOREID, which the device did not have, is added
    // at the end.
    EXPECT_EQ(readFile(path(paths::fryerConf)), "SERIAL_NUMBER=S999\nNUMBER_OF_UI=2\nSTOREID=55\n");
    EXPECT_EQ(readFile(path("/opt/pellor/can_app/config/awsConfig_RQS")), "RQS");
    EXPECT_EQ(readFile(path(updpaths::certsFolder) + "root.pem"), "ROOT");
    EXPECT_EQ(readFile(backupArgs), "config\n");
    // The line-end script is given the unpacked file in the firmware folder, not the live
    // configuration.
    EXPECT_EQ(readFile(fixArgs), firmware("fryer.conf") + "\n");
    EXPECT_EQ(statuses(), (std::vector<Sent>{{topic, status("SUCCEEDED", "100", "CONTROLLER_SW")}}));
    EXPECT_EQ(recorder().commands, (std::vector<std::string>{R"({"event":"pellorRestartRequest","reason":"config update"})"}));
    // The status file is gone once the result is reported, so a later job cannot pick up the id c5
    // from it.
    EXPECT_FALSE(exists(path(updpaths::firmwareStatusFile)));
    EXPECT_EQ(isFryerConfUpdate.load(), 0);
}

TEST_F(PackageTest, ConfigurationPackageWithoutFryerConfStillRunsTheLineEndScript)
{
    put("certs/root.pem", "ROOT");
    pack("pellor_config_aws.zip", "certs");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(handOffControllerPackage("pellor_config_aws.zip", "zip", "CONTROLLER_SW", topic.c_str()));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(backupArgs), "config\n");
    // The script is called with the usual path even though the package has no fryer.conf, so it
    // has to cope with a file that does not exist.
    EXPECT_EQ(readFile(fixArgs), firmware("fryer.conf") + "\n");
    EXPECT_NE(log.find("Updating \"fryer.conf\"!"), std::string::npos);
    // With nothing to merge, the device's configuration stays exactly as SetUp wrote it.
    EXPECT_EQ(readFile(path(paths::fryerConf)), "SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\n");
    EXPECT_EQ(readFile(path(updpaths::certsFolder) + "root.pem"), "ROOT");
    EXPECT_EQ(statuses(), (std::vector<Sent>{{topic, status("SUCCEEDED", "100", "CONTROLLER_SW")}}));
    EXPECT_EQ(recorder().commands, (std::vector<std::string>{R"({"event":"pellorRestartRequest","reason":"config update"})"}));
}

TEST_F(PackageTest, ConfigurationInstallFailsWithoutARealFileOrFolderInPlace)
{
    // Lies outside the stage, so its content can reach the device folders only if a link from the
    // package is followed.
    std::string outside = root + "/outside";
    writeFile(outside + "/secret.pem", "SECRET");
    struct Case {
        std::string name;
        std::function<void()> build;
    };
    // The builders capture the paths by reference and run inside the loop, after the stage has
    // been recreated for their case.
    const std::vector<Case> cases = {
        {"nested one folder deeper", [&] { put("pkg/fryer.conf", "STOREID=1\n"); }},
        {"config is a link", [&] { std::filesystem::create_directory_symlink(outside, stage + "/config"); }},
        {"fryer.conf is a link", [&] { std::filesystem::create_symlink(outside + "/secret.pem", stage + "/fryer.conf"); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(stage);
        std::filesystem::remove_all(firmware());
        std::filesystem::create_directories(stage);
        std::filesystem::create_directories(firmware());
        // Left in place, a record from an earlier case would look like a script call in this one.
        std::filesystem::remove(backupArgs);
        c.build();
        // Packs the whole stage, because the cases build members with different names.
        pack("pellor_config_aws.zip", ".");
        // Statuses accumulate over the cases, so only those published after this count are
        // compared.
        size_t before = sent().size();
        recorder().commands.clear();
        // The result is true even though the installation fails; the failure shows only in the
        // published status.
        EXPECT_TRUE(handOffControllerPackage("pellor_config_aws.zip", "zip", "CONTROLLER_SW", topic.c_str())) << c.name;
        EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("FAILED", "50", "CONTROLLER_SW")}})) << c.name;
        EXPECT_TRUE(recorder().commands.empty()) << c.name;
        // Neither script has run, which shows that the package is turned down before the backup
        // and before any live file changes.
        EXPECT_FALSE(exists(backupArgs)) << c.name;
        EXPECT_FALSE(exists(fixArgs)) << c.name;
        EXPECT_FALSE(exists(path(updpaths::certsFolder) + "secret.pem")) << c.name;
        EXPECT_EQ(readFile(path(paths::fryerConf)), "SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\n") << c.name;
    }
    EXPECT_EQ(readFile(outside + "/secret.pem"), "SECRET");
}

TEST_F(PackageTest, LocalSoftwarePackageIsInstalledWithItsModes)
{
    // The modes differ between the files so that a single fixed mode on installation would be
    // noticed.
    put("uix7/cloudagent", "AGENT", 0755);
    put("uix7/canbridge", "BRIDGE", 0750);
    put("uix7/version.txt", "SUI_SOFTWARE_VERSION=9\n");
    put("uix7/service/K96pellor", "INIT", 0755);
    put("uix7/script/fix.sh", "SCRIPT", 0700);
    // An older program is already in place, so the installation has to replace a file and not just
    // create one.
    writeFile(path(updpaths::agentBinFolder) + "cloudagent", "OLD");
    writeFile(path(updpaths::firmwareStatusFile), "c5,CONTROLLER_SW");
    pack("pellor_aws_2.tgz", "uix7");
    EXPECT_TRUE(handOffControllerPackage("pellor_aws_2.tgz", "TAR.GZ", "CONTROLLER_SW", topic.c_str()));
    EXPECT_EQ(readFile(path(updpaths::agentBinFolder) + "cloudagent"), "AGENT");
    EXPECT_EQ(modeOf(path(updpaths::agentBinFolder) + "cloudagent"), 0755u);
    EXPECT_EQ(readFile(path(updpaths::canBinFolder) + "canbridge"), "BRIDGE");
    EXPECT_EQ(modeOf(path(updpaths::canBinFolder) + "canbridge"), 0750u);
    EXPECT_EQ(readFile(path("/opt/pellor/can_app/config/version.txt")), "SUI_SOFTWARE_VERSION=9\n");
    EXPECT_EQ(readFile(path(updpaths::initFolder) + "K96pellor"), "INIT");
    EXPECT_EQ(readFile(path(updpaths::scriptFolder) + "fix.sh"), "SCRIPT");
    // The unpacked copy must not stay behind in the firmware folder.
    EXPECT_FALSE(exists(firmware("uix7/cloudagent")));
    EXPECT_EQ(readFile(backupArgs), "firmware\n");
    // Only the last status is compared, which leaves room for progress reports before it.
    EXPECT_EQ(statuses().back(), Sent(topic, status("SUCCEEDED", "100", "CONTROLLER_SW")));
    EXPECT_EQ(recorder().commands.back(), R"({"event":"pellorRestartRequest","reason":"local sw update"})");
    // One entry in the folder means that the replacement left neither a temporary file nor a copy
    // of the old program beside the new one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path(updpaths::agentBinFolder)), {}), 1);
}

TEST_F(PackageTest, LocalSoftwarePackageWithAMissingOrLinkedFileInstallsNothing)
{
    put("uix7/cloudagent", "AGENT", 0755);
    put("uix7/version.txt", "V");
    // A link in place of a program counts as unusable even though its target exists. In the first
    // round the service file is missing as well; the second round adds it, so that the link alone
    // is the reason for the failure.
    std::filesystem::create_symlink("/bin/sh", stage + "/uix7/canbridge");
    pack("pellor_aws.tar.gz", "uix7");
    // False comes back for the type CONTROLLER_SW_X, while the same failure with CONTROLLER_SW
    // below gives true. The package is processed and reported in both calls, so the result must
    // not be read as success or failure.
    EXPECT_FALSE(handOffControllerPackage("pellor_aws.tar.gz", "tar.gz", "CONTROLLER_SW_X", topic.c_str()));
    EXPECT_EQ(statuses(), (std::vector<Sent>{{topic, status("FAILED", "50", "CONTROLLER_SW_X")}}));

    put("uix7/service/K96pellor", "INIT");
    pack("pellor_aws.tar.gz", "uix7");
    size_t before = sent().size();
    EXPECT_TRUE(handOffControllerPackage("pellor_aws.tar.gz", "tar.gz", "CONTROLLER_SW", topic.c_str()));
    EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("FAILED", "50", "CONTROLLER_SW")}}));
    // The agent file itself was fine, yet it is not installed: one bad member holds back the whole
    // package.
    EXPECT_FALSE(exists(path(updpaths::agentBinFolder) + "cloudagent"));
    EXPECT_FALSE(exists(path(updpaths::initFolder) + "K96pellor"));
    EXPECT_TRUE(recorder().commands.empty());
    EXPECT_FALSE(exists(backupArgs));
    EXPECT_EQ(isLocalSwUpdate.load() + isLocalSwUpdatedFailStatus.load(), 0);
}

TEST_F(PackageTest, PowerOnNoticeAnnouncesAMenuAndHandsOnAControllerPackage)
{
    // Filled in advance to show that an empty folder leaves the caller's buffer untouched, so
    // callers have to initialise it.
    char name[fileNameBufferSize] = "unchanged";
    readFileName(path(updpaths::menuUpdatesFolder).c_str(), name);
    EXPECT_STREQ(name, "unchanged");
    writeFile(path(updpaths::menuUpdatesFolder) + "menu 1.cbr", "M");
    // The folder and the link below are decoys: only the regular file may be announced.
    std::filesystem::create_directories(path(updpaths::menuUpdatesFolder) + "folder");
    std::filesystem::create_symlink("/etc/hostname", path(updpaths::menuUpdatesFolder) + "link.cbr");
    // A lone fryer.conf in the firmware folder is no controller package, so the first notice must
    // not create the marker.
    writeFile(firmware("fryer.conf"), "STOREID=1\n");
    sendDbusNotificationforUI();
    ASSERT_EQ(recorder().commands.size(), 1u);
    // digitsAsN turns runs of digits into N, which hides the changing times but also makes "menu
    // 1.cbr" read "menu N.cbr". The announced path is the device path, without the test root.
    EXPECT_EQ(digitsAsN(recorder().commands[0]),
              "{\n \"event\": \"UpdateAvailable\",\n \"timestamp\": N,\n \"subSystemId\": \"NULL\",\n"
              " \"noEarlierThan\": \"N\",\n \"path\": \"/media/service/korvex/updates/menu/menu N.cbr\"\n}");
    EXPECT_FALSE(exists(handOff("controllerSwAvail.txt")));

    writeFile(firmware("ControllerSoftware.zip"), "ZIP");
    sendDbusNotificationforUI();
    EXPECT_EQ(readFile(handOff("ControllerSoftware.zip")), "ZIP");
    EXPECT_TRUE(exists(handOff("controllerSwAvail.txt")));
    EXPECT_EQ(isControllewSWUpgrade.load(), 1);
}

TEST_F(PackageTest, TextsForTheUserInterfaceAndTheCanProgram)
{
    // The quote inside the path has to be escaped to keep the text valid JSON. The timestamp is a
    // bare number, whereas noEarlierThan is a quoted string.
    EXPECT_EQ(updateAvailableText(1700000000, "1699999999", "/a/b\"c.cbr"),
              "{\n \"event\": \"UpdateAvailable\",\n \"timestamp\": 1700000000,\n \"subSystemId\": \"NULL\",\n"
              " \"noEarlierThan\": \"1699999999\",\n \"path\": \"/a/b\\\"c.cbr\"\n}");
    // A null reason is replaced by the word "undefined".
    sendToPellorResetRequest(nullptr);
    EXPECT_EQ(recorder().commands, (std::vector<std::string>{R"({"event":"pellorRestartRequest","reason":"undefined"})"}));
}

} // namespace
