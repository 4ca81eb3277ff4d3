// The event sender without a bus, UTF-8 cleaning, runCommandGetLine and the iotConfig line.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "dbus/dbus_link.h"
#include "dbus/utf8_text.h"

namespace {

TEST(DbusLinkTest, SenderWithoutBusNeverEndsTheProcess)
{
    // The null check comes before the one for the bus, hence 4 and not 3. Reaching the last line
    // matters as much as the codes: libdbus does not accept strings that are invalid UTF-8, and
    // such a text must still end in a plain return.
    EXPECT_EQ(sendDbusSignalToAgent(nullptr), 4);
    EXPECT_EQ(sendDbusSignalToAgent("{\"event\":\"health\"}"), 3);
    EXPECT_EQ(sendDbusSignalToAgent("bad \xff utf-8"), 3);
}

TEST(DbusLinkTest, InvalidUtf8IsReplaced)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Each bad byte becomes one '?', so the length in bytes never changes, and a good byte after a
    // cut sequence is kept. The literal "a\xff" "b" is split because b is a hex digit and would
    // join the escape.
    const Case cases[] = {
        {"plain {\"a\":1}", "plain {\"a\":1}"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\x9f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\x9f"},
        {"a\xff" "b", "a?b"},
        {"\xc3", "?"},                   // cut sequence
        {"\xc0\x80", "??"},              // overlong
        {"\xed\xa0\x80", "???"},         // surrogate
        {"\xf4\x90\x80\x80", "????"},    // above 0x10FFFF
        {"\xe2\x82" "x", "??x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(cleanUtf8(nullptr), "");
}

TEST(DbusLinkTest, RunCommandGetLine)
{
    char line[64] = "";
    // The line keeps its newline, and the rest of the output is dropped.
    EXPECT_EQ(runCommandGetLine("printf 'first\\nsecond\\n'", line, sizeof line), 0);
    EXPECT_STREQ(line, "first\n");
    // A size of 4 leaves room for three characters and the terminating zero.
    EXPECT_EQ(runCommandGetLine("printf abcdef", line, 4), 0);
    EXPECT_STREQ(line, "abc");
    // A failing command returns 2, but the line it printed is still stored.
    EXPECT_EQ(runCommandGetLine("echo kept; exit 3", line, sizeof line), 2);
    EXPECT_STREQ(line, "kept\n");
    EXPECT_EQ(runCommandGetLine(nullptr, line, sizeof line), 1);
}

// A missing file reads as an empty text without an error, so tests for absence use access instead.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class IotConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a literal.
        char pattern[] = "/tmp/iotconfig_XXXXXX";
        folder = mkdtemp(pattern);
        mkdir((folder + "/old").c_str(), 0755);
        path = folder + "/iotConfig";
        oldPath = folder + "/old/iotConfig";
        setIotConfigPaths(path.c_str(), oldPath.c_str());
    }
    void TearDown() override
    {
        // rmdir removes empty folders only: the files go first, then old, then the folder around
        // it.
        setIotConfigPaths(nullptr, nullptr);
        std::remove(path.c_str());
        std::remove(oldPath.c_str());
        rmdir((folder + "/old").c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path, oldPath;
};

TEST_F(IotConfigTest, SecondLineIsReplaced)
{
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // update reads it.
    std::ofstream(path) << "name=gateway\niotSoftwareVersion=1.2.3\nother=1\n";
    EXPECT_EQ(updateIotConfigLine("UNKNOWN", 2), 0);
    EXPECT_EQ(readFile(path), "name=gateway\niotSoftwareVersion=UNKNOWN\nother=1\n");
}

TEST_F(IotConfigTest, RewriteKeepsModeAndOwner)
{
    std::ofstream(path) << "name=gateway\niotSoftwareVersion=1.2.3\n";
    // Set explicitly because the umask may take bits from a newly created file.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Giving a file to another user needs root, so the owner is checked only then. The two ids
    // differ so that a swap of user and group would show.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 4242, 4343), 0);
    }
    EXPECT_EQ(updateIotConfigLine("UNKNOWN", 2), 0);
    EXPECT_EQ(readFile(path), "name=gateway\niotSoftwareVersion=UNKNOWN\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4242u);
        EXPECT_EQ(info.st_gid, 4343u);
    }
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "no temporary file left";
}

TEST_F(IotConfigTest, ShortOrMissingFileIsLeftAlone)
{
    EXPECT_NE(updateIotConfigLine("UNKNOWN", 2), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0); // not created
    std::ofstream(path) << "only=1\n";
    // The file has no second line to replace, and none is added.
    updateIotConfigLine("UNKNOWN", 2);
    EXPECT_EQ(readFile(path), "only=1\n");
}

TEST_F(IotConfigTest, OldCopyIsMovedFirst)
{
    // The main file does not exist yet, so the result can come only from the old copy. Its last
    // line had no newline, and the replaced line has none either.
    std::ofstream(oldPath) << "a\nb";
    EXPECT_EQ(updateIotConfigLine("UNKNOWN", 2), 0);
    EXPECT_NE(access(oldPath.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(path), "a\niotSoftwareVersion=UNKNOWN");
}

} // namespace
