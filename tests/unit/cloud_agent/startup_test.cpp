/*
 * Checks the file work done when the agent starts: writing the version file, making folders with
 * fixed modes, moving files from the old layout and noting a left status file. The agent's fixed
 * absolute paths are turned by path() into places under the test root, where the tests lay out
 * files, run one step and look at the result. Results also show in globals such as iotVersion and
 * zepuJobStatusFile, and in the log.
 */
#include "agent_test_support.h"

#include "publishSubscribe/startup_files.h"

#include <sys/stat.h>

using namespace agenttest;

namespace {

class StartupTest : public AgentTest {
protected:
    mode_t modeOf(const std::string& fixedPath)
    {
        // The struct starts zeroed, so a missing path gives mode 0, which matches none of the
        // expected modes. The mask drops the file type and keeps the permission and special bits.
        struct stat info {};
        stat(path(fixedPath.c_str()).c_str(), &info);
        return info.st_mode & 07777;
    }
    bool exists(const char* fixedPath) { return std::filesystem::exists(path(fixedPath)); }
};

TEST_F(StartupTest, VersionFileIsCreatedAndRewrittenOnlyWhenItDiffers)
{
    // Fills iotVersion, which has to be done before versioning() compares the file with it.
    setLocalVersion();
    EXPECT_STREQ(iotVersion, "60.99.67");
    versioning(paths::versionNo);
    EXPECT_EQ(readFile(path(paths::versionNo)), "60.99.67");
    // A trailing newline already counts as a difference, so the first text is rewritten although
    // it names the same version.
    for (const char* old : {"60.99.67\n", "59.00.01"}) {
        writeFile(path(paths::versionNo), old);
        versioning(paths::versionNo);
        EXPECT_EQ(readFile(path(paths::versionNo)), "60.99.67") << old;
    }
}

TEST_F(StartupTest, FoldersGetTheirModesWhateverTheUmask)
{
    // Under this umask a folder created with 0777 would end up as 0755, so the modes must be set
    // apart from the creation. The umask belongs to the whole process and is put back before the
    // checks.
    mode_t saved = umask(022);
    prepareFolders();
    umask(saved);
    for (const char* folder : {"/media/service/korvex/updates", "/media/service/korvex/updates/firmware",
                               "/media/service/korvex/updates/menu", "/media/service/korvex/upload",
                               "/media/service/korvex/upload/log", "/media/service/korvex/upload/recipe"})
        EXPECT_EQ(modeOf(folder), 0777u) << folder;
    EXPECT_EQ(modeOf("/opt/pellor/can_app/fileUploadDownload"), 0755u);
}

TEST_F(StartupTest, ExistingUpdatesFolderGetsNoSubFolders)
{
    // The sub-folders are made along with the updates folder; when that one is already there, they
    // are not added.
    std::filesystem::create_directories(path("/media/service/korvex/updates"));
    prepareFolders();
    EXPECT_FALSE(exists("/media/service/korvex/updates/firmware"));
    EXPECT_FALSE(exists("/media/service/korvex/updates/menu"));
}

TEST_F(StartupTest, OldLayoutIsMovedOnceAndANewFileIsKept)
{
    // Each file covers another case: deviceConfig is only in the old place and moves, endpoint.dat
    // is in both and neither copy is touched, and privkey.pem is in neither and is reported in the
    // log.
    writeFile(path("/media/service/iotApp/config/deviceConfig"), "old device");
    writeFile(path("/media/service/iotApp/config/endpoint.dat"), "old endpoint");
    writeFile(path("/opt/pellor/can_app/config/endpoint.dat"), "new endpoint");
    writeFile(path("/media/service/iotApp/modem/config/korvex.chat"), "chat");
    writeFile(path("/media/service/iotApp/certs/cert.pem"), "cert");
    testing::internal::CaptureStdout();
    checkBackwardCompConfigFiles();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path(paths::deviceConfig)), "old device");
    EXPECT_FALSE(exists("/media/service/iotApp/config/deviceConfig"));
    EXPECT_EQ(readFile(path("/opt/pellor/can_app/config/endpoint.dat")), "new endpoint");
    EXPECT_EQ(readFile(path("/media/service/iotApp/config/endpoint.dat")), "old endpoint");
    EXPECT_EQ(readFile(path("/opt/pellor/can_app/config/modem/config/korvex.chat")), "chat");
    EXPECT_EQ(readFile(path("/opt/pellor/can_app/certs/cert.pem")), "cert");
    // The database folder is made even though the old layout had none to move.
    EXPECT_TRUE(exists("/opt/pellor/can_app/db"));
    EXPECT_NE(log.find("No files found in /opt/pellor/can_app/config/modem/korvex.chat and "
                       "/media/service/iotApp/modem/config/korvex.chat"),
              std::string::npos);
    EXPECT_NE(log.find("No files found in /opt/pellor/can_app/certs/privkey.pem and "
                       "/media/service/iotApp/certs/privkey.pem"),
              std::string::npos);
}

TEST_F(StartupTest, ZepuStatusFileIsNoted)
{
    // The flag starts at 0 so that both outcomes show: it stays 0 without the file and becomes 1
    // once the file exists.
    zepuJobStatusFile = 0;
    checkZepuJobStatusFile();
    EXPECT_EQ(zepuJobStatusFile.load(), 0);
    writeFile(path(paths::zepuStatusFile), "job1,zepu");
    checkZepuJobStatusFile();
    EXPECT_EQ(zepuJobStatusFile.load(), 1);
}

} // namespace
