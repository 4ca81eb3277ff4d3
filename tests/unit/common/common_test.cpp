/*
 * Checks the log format, the scaled clock, the heartbeat writer and the tool runner by their
 * visible effects: captured standard output, files in a temporary folder, exit codes and the
 * environment. The log program, clock divisor, signal mask and PATH outlive a single test, so a
 * test that changes one ends by putting a normal value back. The tool tests start real shells and
 * commands.
 */
#include "log.h"
#include "clock.h"
#include "run_tool.h"
#include "wdt.h"
#include "emulator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes a plain function pointer, so only lambdas without captures fit; a value the body needs
// must be a literal or have static storage.
std::string captureStdout(void (*body)())
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// "Mmm dd yyyy hh:mm:ss", as strftime "%b %d %Y %H:%M:%S" writes it.
bool isTimeStamp(const std::string& text)
{
    // A, a and 0 stand for an upper-case letter, a lower-case letter and a digit; other characters
    // must match exactly, so a day written "05" passes and one padded with a blank fails.
    const std::string shape = "Aaa 00 0000 00:00:00";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = text[i];
        bool ok = shape[i] == '0' ? isdigit(c) : shape[i] == 'A' ? isupper(c) : shape[i] == 'a' ? islower(c) : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

struct PrefixCase {
    LogProgram program;
    LogLevel level;
    std::string afterStamp;
};

TEST(Log, PrefixesOfBothPrograms)
{
    const PrefixCase cases[] = {
        {LogProgram::CanBridge, LogLevel::Info, "]INFO:File[] FN[body] L#7 hello 5\n"},
        {LogProgram::CanBridge, LogLevel::Warn, "]WARN:File[] FN[body] L#7 hello 5\n"},
        {LogProgram::CanBridge, LogLevel::Error, "]ERROR: File[] FN[body] L#7 hello 5\n"},
        // The agent's stamp carries a trailing blank inside the brackets.
        {LogProgram::CloudAgent, LogLevel::Info, " ] INFO: body L#7 hello 5\n"},
        {LogProgram::CloudAgent, LogLevel::Warn, " ]WARN:  body L#7 hello 5\n"},
        {LogProgram::CloudAgent, LogLevel::Error, " ]ERROR: body L#7 hello 5\n"},
    };
    for (const auto& c : cases) {
        logSetProgram(c.program);
        // Static because the capture-free lambda below cannot use an automatic local; the separate
        // assignment renews it for each case.
        static LogLevel level;
        level = c.level;
        std::string out = captureStdout([] { logWrite(level, "body", 7, "hello %d", 5); });
        // The opening bracket and the 20 stamp characters make 21, so substr(21) starts right
        // behind the stamp.
        ASSERT_GT(out.size(), 21u) << out;
        EXPECT_EQ(out[0], '[');
        EXPECT_TRUE(isTimeStamp(out.substr(1, 20))) << out;
        EXPECT_EQ(out.substr(21), c.afterStamp);
    }
    logSetProgram(LogProgram::CanBridge);
}

TEST(Log, PlainLineIsCutAt999Characters)
{
    // Of 1500 characters 999 remain; the line feeds before and after are not counted in that
    // limit.
    std::string out = captureStdout([] { logPrintf("%s", std::string(1500, 'x').c_str()); });
    EXPECT_EQ(out, "\n" + std::string(999, 'x') + "\n");
    out = captureStdout([] { logPrintf("\n CAN Write Failed"); });
    EXPECT_EQ(out, "\n\n CAN Write Failed\n");
}

TEST(Clock, DivisorScalesLongTimersOnly)
{
    using namespace std::chrono;
    gwclock::setDivisor(1);
    EXPECT_EQ(gwclock::scaled(seconds(70)), milliseconds(70000));
    // 70 s divided by 100 gives 700 ms, while a zero wait still comes out as 1 ms.
    gwclock::setDivisor(100);
    EXPECT_EQ(gwclock::scaled(seconds(70)), milliseconds(700));
    EXPECT_EQ(gwclock::scaled(milliseconds(0)), milliseconds(1));
    // Zero is taken as 1, which also leaves later tests with an unscaled clock.
    gwclock::setDivisor(0);
    EXPECT_EQ(gwclock::divisor(), 1);
}

class Heartbeat : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/wdt_test_XXXXXX";
        folder = mkdtemp(pattern);
        uptime = folder + "/uptime";
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a test reads it.
        std::ofstream(uptime) << "12345.67 54321.00\n";
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so the files go first; unlink simply fails where no
        // heartbeat was written.
        unlink((folder + "/canbridge").c_str());
        unlink(uptime.c_str());
        rmdir(folder.c_str());
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(folder + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string folder, uptime;
};

TEST_F(Heartbeat, WritesWholeSecondsAndTruncates)
{
    // The old text is longer than the new: without truncation, "12345\n" would be followed by the
    // leftover "999999\n".
    std::ofstream(folder + "/canbridge") << "999999999999\n";
    ASSERT_TRUE(writeHeartbeat(folder.c_str(), "canbridge", uptime.c_str()));
    EXPECT_EQ(read("canbridge"), "12345\n");
    struct stat info {};
    ASSERT_EQ(stat((folder + "/canbridge").c_str(), &info), 0);
}

TEST_F(Heartbeat, SkipsBeatWhenUptimeOrFolderMissing)
{
    EXPECT_FALSE(writeHeartbeat(folder.c_str(), "canbridge", (folder + "/none").c_str()));
    EXPECT_FALSE(writeHeartbeat((folder + "/gone").c_str(), "canbridge", uptime.c_str()));
    // Here the uptime file exists but is empty, unlike the absent one above.
    std::ofstream(uptime, std::ios::trunc).flush();
    EXPECT_FALSE(writeHeartbeat(folder.c_str(), "canbridge", uptime.c_str()));
}

} // namespace

namespace {

// Both programs block their stop signals in every thread; a tool they start must not inherit that.
TEST(RunTool, ToolStartsWithStopSignalsUnblockedAndReportsItsEnd)
{
    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &saved);
    std::string line;
    // /proc/self is the process that reads it, so grep reports the mask it inherited itself.
    EXPECT_EQ(runToolFirstLine({"/bin/sh", "-c", "grep '^SigBlk' /proc/self/status"}, line), 0);
    EXPECT_EQ(line, "SigBlk:\t0000000000000000");
    EXPECT_EQ(runTool({"/bin/sh", "-c", "kill -TERM $$"}), toolEndedAbnormally) << "SIGTERM is at its default";
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    EXPECT_EQ(runTool({"/bin/sh", "-c", "exit 3"}), 3);
    std::string output;
    // The limit of 4 cuts the kept text, not the tool's run: the exit status is still 0.
    EXPECT_EQ(runToolOutput({"/bin/sh", "-c", "printf 'abcdef\\nmore'"}, output, 4), 0);
    EXPECT_EQ(output, "abcd");
}

// The board starts both programs with an empty environment; tools in the sbin folders must
// still be found.
TEST(RunTool, MissingOrEmptyPathGetsTheFullSearchPath)
{
    const char* inherited = std::getenv("PATH");
    // Copied because changing PATH below may invalidate the pointer getenv returned.
    const std::string saved = inherited != nullptr ? inherited : "";
    const std::string full = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

    unsetenv("PATH");
    ensureToolSearchPath();
    EXPECT_STREQ(std::getenv("PATH"), full.c_str());

    setenv("PATH", "", 1);
    ensureToolSearchPath();
    EXPECT_STREQ(std::getenv("PATH"), full.c_str());

    setenv("PATH", "/opt/tools:/bin", 1);
    ensureToolSearchPath();
    EXPECT_STREQ(std::getenv("PATH"), "/opt/tools:/bin") << "a given PATH is kept";

    setenv("PATH", saved.c_str(), 1);
}

TEST(RunTool, ToolThatCannotStartIsLoggedWithItsName)
{
    SKIP_UNDER_EMULATOR("qemu-user runs the vfork of posix_spawn as a plain fork, so the child cannot hand "
                        "a failed exec back to the parent; a missing tool shows as exit status 127 there");
    const std::string log = captureStdout([] {
        EXPECT_EQ(runTool({"no-such-tool-anywhere", "arg"}), toolNotStarted);
        std::string output;
        EXPECT_EQ(runToolOutput({"/nonexistent/other-tool"}, output, 16), toolNotStarted);
    });
    EXPECT_NE(log.find("ERROR: "), std::string::npos) << log;
    EXPECT_NE(log.find("no-such-tool-anywhere could not be started: No such file or directory"), std::string::npos)
        << log;
    EXPECT_NE(log.find("/nonexistent/other-tool could not be started"), std::string::npos) << log;
}

} // namespace
