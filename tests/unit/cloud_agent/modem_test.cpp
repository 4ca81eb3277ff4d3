/*
 * Drives the modem set-up, the link start and the modem identity report against a scripted modem,
 * a file tree under root and a shell that only records commands. The fixture writes the delivered
 * peer and chat scripts and the dial settings first, then a test may add a maker file, ports and
 * AT replies before it calls the code. Results are read back from the rewritten scripts, the
 * recorded shell commands, the recorded pauses and the captured log. Modem identity, settings and
 * the shell pointer are shared globals, so SetUp resets them and TearDown detaches the shell.
 */
#include "pty_modem.h"

#include "publishSubscribe/modem.h"

#include <sys/stat.h>

using namespace agenttest;

namespace {

// What the fake shell shows the link set-up.
struct FakeShell {
    std::vector<std::string> commands;
    // Non-zero by default, so a test that wants the link to come up has to set 0 here and also
    // fill ifconfig.
    int ponStatus = 1;
    std::string ifconfig; // output of "ifconfig | grep ppp0"
};
// The command runner is a plain function without a context argument, so it reaches the current
// test's FakeShell through this pointer. It must be non-null for as long as fakeShell is
// installed.
FakeShell* shell = nullptr;

int fakeShell(const char* commandLine, std::string* output)
{
    shell->commands.emplace_back(commandLine);
    // The interface check must match the whole string, and a caller may pass no output buffer.
    // Commands other than this one leave the buffer untouched.
    if (std::string(commandLine) == "ifconfig | grep ppp0" && output != nullptr)
        *output = shell->ifconfig;
    // A substring search, because the real command line has a "cd" in front of pon. Commands that
    // are not pon succeed with 0.
    if (std::string(commandLine).find("pon provider_korvex") != std::string::npos)
        return shell->ponStatus;
    return 0;
}

// Two lines name a device, one of them inside a comment and without the leading slash. Both are
// expected to be replaced as whole lines by the found data port, so the comment text disappears
// too.
const std::string deliveredPeer = "hide-password\n/dev/ttyUSB0\nnoauth\n# also dev/ttyACM0 here\nconnect \"/usr/sbin/chat -v -f /etc/chatscripts/korvex.chat\"\n";
const std::string deliveredChat = "ABORT BUSY\n'' AT\nOK ATZ\n";
const std::string ponCommand = "cd /etc/ppp/peers/ && pon provider_korvex";

class ModemTest : public PtyModemTest {
protected:
    void SetUp() override
    {
        PtyModemTest::SetUp();
        // A fresh copy drops the commands recorded so far and brings back the failing pon status.
        fake = FakeShell{};
        shell = &fake;
        setModemCommandRunnerForTests(fakeShell);
        imei.set("");
        simNum.set("");
        imeisv.set("");
        imeiLength = 0;
        writeFile(path(modempaths::deliveredPeer), deliveredPeer);
        writeFile(path(modempaths::deliveredChat), deliveredChat);
        writeFile(path(modempaths::deliveredPon), "#!/bin/sh\n");
        writeFile(path(modempaths::deliveredPoff), "#!/bin/sh\n");
        // Lets the check of the owner execute bit on the installed pon mean something: the copy
        // has to end up executable like its source.
        chmod(path(modempaths::deliveredPon).c_str(), 0755);
        // Only the target directory of pon and poff is made here. The peer and chat script
        // directories are left out, which the set-up reports in the log before it fills them.
        std::filesystem::create_directories(root + "/usr/bin");
        std::strcpy(deviceConfigContent[slot::Apn], "internet");
        std::strcpy(deviceConfigContent[slot::Dialin], "*99#");
    }
    void TearDown() override
    {
        // The runner goes first, since fakeShell dereferences shell without a check.
        setModemCommandRunnerForTests(nullptr);
        shell = nullptr;
        PtyModemTest::TearDown();
    }

    // A modem with two USB ports, a maker file and good answers for the IMEI and SIM number.
    // AT+IMEISV answers with an error, so callers see the fallback for that value.
    void quectelModem()
    {
        writeFile(path(modempaths::maker), "Quectel\n");
        modem->addPort("ttyUSB3");
        modem->addPort("ttyUSB2");
        modem->reply("AT+CGSN", "356938035643809");
        modem->reply("AT+CCID", "+CCID: 89014103211118510720");
        modem->error("AT+IMEISV");
    }

    std::vector<long> linkPauses() const
    {
        std::vector<long> pauses;
        for (long ms : recorder().sleepsMs) {
            // Keeps just the 5 s pauses of the link start and of the identity probing; shorter
            // waits would make the counts depend on the serial traffic.
            if (ms == 5000)
                pauses.push_back(ms);
        }
        return pauses;
    }

    FakeShell fake;
};

TEST_F(ModemTest, QuectelLinkSetUp)
{
    quectelModem();
    fake.ponStatus = 0;
    fake.ifconfig = "ppp0: flags=4305<UP,POINTOPOINT,RUNNING,NOARP,MULTICAST>  mtu 1500\n";
    for (const char* file : {modempaths::mmService, modempaths::mmPolicy, modempaths::mmInit})
        writeFile(path(file), "x");
    testing::internal::CaptureStdout();
    connect4GModem();
    std::string log = testing::internal::GetCapturedStdout();

    // The order matters: ModemManager is stopped before pon dials, and the old default route is
    // deleted only after ppp0 was seen, so that a failed dial leaves the routing alone.
    EXPECT_EQ(fake.commands, (std::vector<std::string>{"mmcli -m 0 --disable", "pkill ModemManager", ponCommand,
                                                        "ifconfig | grep ppp0", "ip route del default",
                                                        "ip route add default dev ppp0"}));
    EXPECT_EQ(linkPauses(), (std::vector<long>{5000, 5000}));
    EXPECT_TRUE(std::filesystem::exists(path(modempaths::mmService) + ".disabled"));
    EXPECT_TRUE(std::filesystem::exists(path(modempaths::mmPolicy) + ".disabled"));
    EXPECT_TRUE(std::filesystem::exists(path(modempaths::mmInitOff)));
    for (const char* file : {modempaths::mmService, modempaths::mmPolicy, modempaths::mmInit})
        EXPECT_FALSE(std::filesystem::exists(path(file))) << file;
    // The scripts under test are copies; the delivered files stay as the source for later set-ups.
    EXPECT_EQ(readFile(path(modempaths::pon)), "#!/bin/sh\n");
    EXPECT_TRUE(std::filesystem::exists(path(modempaths::poff)));
    EXPECT_NE(std::filesystem::status(path(modempaths::pon)).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    // ttyUSB3 is the data port here, and both device lines of the delivered peer file now carry
    // it.
    EXPECT_EQ(readFile(path(modempaths::peer)),
              "hide-password\n/dev/ttyUSB3\nnoauth\n/dev/ttyUSB3\nconnect \"/usr/sbin/chat -v -f /etc/chatscripts/korvex.chat\"\n");
    // The work file used for the rewrite must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(path(modempaths::peerWork)));
    EXPECT_EQ(readFile(path(modempaths::chat)),
              deliveredChat + "\\d\\dAT+CGDCONT=1,\"IP\",\"internet\" OK\n\\d\\d\\dATDT*99# CONNECT\n");
    for (const char* line : {"ModemManager is on.", "/usr/bin/pon does not exist.", "/etc/ppp/peers does not exist.",
                             "/etc/chatscripts does not exist.", "MODEM MANUFACTURER [Quectel]\n",
                             "Gateway board configured with QUECTEL Modem", "Interface ppp0 was found",
                             "Set ppp0 as default"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_TRUE(recorder().commands.empty()); // no status: the modem was found

    // A second set-up starts again from the delivered files; pon is there now and stays.
    writeFile(path(modempaths::pon), "installed");
    fake.commands.clear();
    connect4GModem();
    EXPECT_EQ(readFile(path(modempaths::pon)), "installed");
    EXPECT_EQ(readFile(path(modempaths::chat)),
              deliveredChat + "\\d\\dAT+CGDCONT=1,\"IP\",\"internet\" OK\n\\d\\d\\dATDT*99# CONNECT\n");
    EXPECT_EQ(fake.commands.front(), "mmcli -m 0 --disable");
    EXPECT_EQ(fake.commands[1], ponCommand); // ModemManager is off for good
}

// The APN is written inside double quotes in a chat script, so a quote, space or backslash in it
// would break the line apart. One bad or empty setting drops both values: "internet" with an empty
// dial string gives no APN line and a bare ATDT.
TEST_F(ModemTest, ChatLinesCarryOnlySafeSettings)
{
    const std::string both = "\\d\\dAT+CGDCONT=1,\"IP\",\"internet\" OK\n\\d\\d\\dATDT*99# CONNECT\n";
    const std::string dialOnly = "\\d\\d\\dATDT CONNECT\n";
    struct Case {
        const char* apn;
        const char* dial;
        std::string lines;
    };
    const Case cases[] = {
        {"internet", "*99#", both},
        {"internet", "", dialOnly},
        {"", "*99#", dialOnly},
        {"inter\"net", "*99#", dialOnly},
        {"internet", "*99# ATH", dialOnly},
        {"inter net", "*99#", dialOnly},
        {"a\\b", "*99#", dialOnly},
        {"my.apn-2", "+4912,3#", "\\d\\dAT+CGDCONT=1,\"IP\",\"my.apn-2\" OK\n\\d\\d\\dATDT+4912,3# CONNECT\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chatScriptLines(c.apn, c.dial), c.lines) << c.apn << " " << c.dial;

    // Appended on a line of its own, also after a script without a last line end.
    writeFile(path(modempaths::deliveredChat), "OK ATZ");
    // An empty dial string gives the short one-line form, which makes the join with "OK ATZ" easy
    // to see.
    deviceConfigContent[slot::Dialin][0] = '\0';
    configure4GModem();
    EXPECT_EQ(readFile(path(modempaths::chat)), "OK ATZ\n\\d\\d\\dATDT CONNECT\n");

    // Without the delivered copy the installed script is not rebuilt: set-ups must not pile
    // their lines onto it.
    std::filesystem::remove(path(modempaths::deliveredChat));
    configure4GModem();
    configure4GModem();
    EXPECT_EQ(readFile(path(modempaths::chat)), "OK ATZ\n\\d\\d\\dATDT CONNECT\n");
}

// Neither a maker file nor a port exists, and pon keeps returning 1. The link start still checks
// the interface after a failed pon and gives up after five rounds.
TEST_F(ModemTest, WithoutModemOrMakerFileTheLinkStartRunsItsCourse)
{
    testing::internal::CaptureStdout();
    connect4GModem();
    getCellularModemData();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("MODEM is not Configured... Check if modem is connected."), std::string::npos);
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), ponCommand), 5);
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "ifconfig | grep ppp0"), 5);
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "ip route add default dev ppp0"), 0);
    // Five rounds with two pauses each make 10, and the identity probing adds 3 times 3, so 19 in
    // all.
    EXPECT_EQ(linkPauses().size(), 10u + 3u * 3u); // pon and checks, then the identity's re-probes
    EXPECT_EQ(readFile(path(modempaths::peer)), deliveredPeer);
    EXPECT_TRUE(recorder().commands.empty()); // without the maker file no status at set-up
    EXPECT_EQ(pellorModemDataText(""),
              R"({"event":"pellorModemData", "IMEI":"", "SIM_NUM":"", "Signal Str":"", "imeiLength":"0"})");
}

TEST_F(ModemTest, MakerFileWithoutModemReportsModemFailure)
{
    writeFile(path(modempaths::maker), "Telit\n");
    // Set before the call so that the failure counts as not yet reported and its status goes out.
    g_ConnectionStatus = STATUS_NOT_SENT;
    configure4GModem();
    ASSERT_EQ(recorder().commands.size(), 1u);
    EXPECT_NE(recorder().commands[0].find("\"status\":\"5\""), std::string::npos);
    EXPECT_EQ(connectionStatus.load(), MODEM_FAILURE);
    // No data port was ever found: the device lines are written empty.
    EXPECT_EQ(readFile(path(modempaths::peer)),
              "hide-password\n\nnoauth\n\nconnect \"/usr/sbin/chat -v -f /etc/chatscripts/korvex.chat\"\n");
}

TEST_F(ModemTest, OtherMakerIsConfiguredByTheProbedPorts)
{
    writeFile(path(modempaths::maker), "Sierra Wireless\n");
    modem->addPort("ttyACM0");
    modem->addPort("ttyACM1");
    testing::internal::CaptureStdout();
    configure4GModem();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Gateway board configured with /dev/ttyACM0 Modem\n"), std::string::npos);
    EXPECT_EQ(modemType, 2);
    // 28 characters cover the first line with its line end (14), the 12 of /dev/ttyACM0, another
    // line end and the "n" of noauth.
    EXPECT_EQ(readFile(path(modempaths::peer)).substr(0, 28), "hide-password\n/dev/ttyACM0\nn");
}

TEST_F(ModemTest, IdentityAndModemDataText)
{
    quectelModem();
    // A stale value has to give way to "NA" when the modem rejects AT+IMEISV, or an old number
    // would be reported for a new modem.
    imeisv.set("0123456789012345"); // from an earlier run
    getCellularModemData();
    EXPECT_EQ(imei.get(), "356938035643809");
    EXPECT_EQ(simNum.get(), "89014103211118510720");
    EXPECT_EQ(imeisv.get(), "NA");
    EXPECT_EQ(imeiLength.load(), 15);
    const std::string text = pellorModemDataText("");
    EXPECT_EQ(text, R"({"event":"pellorModemData", "IMEI":"356938035643809", "SIM_NUM":"89014103211118510720", )"
                    R"("Signal Str":"", "imeiLength":"15"})");
    EXPECT_EQ(text.size(), 123u);
    sendToPellorModemData("4");
    ASSERT_EQ(recorder().commands.size(), 1u);
    // The first 88 characters run up to the signal field, so only that field differs: one digit
    // takes the length from 123 to 124.
    EXPECT_EQ(recorder().commands[0], text.substr(0, 88) + R"("Signal Str":"4", "imeiLength":"15"})");
    EXPECT_EQ(recorder().commands[0].size(), 124u);

    modem->reply("AT+IMEISV", "86493803564380");
    // A 49-digit IMEI would add 34 characters to the 124 of a one-digit signal, 158 in all. The
    // expected 126 shows that the excess does not reach the text.
    modem->reply("AT+CGSN", std::string(49, '1'));
    getCellularModemData();
    EXPECT_EQ(imeisv.get(), "86493803564380");
    EXPECT_EQ(pellorModemDataText("5").size(), 126u);
}

TEST_F(ModemTest, StopRequestEndsTheLinkStart)
{
    // The modem is still served at each pause, and the first 5 s pause raises the stop flag. That
    // pause lies between pon and the interface check, hence one pon and no ifconfig.
    recorder().onSleep = [this](long ms) {
        modem->serve();
        if (ms == 5000)
            threadExit = 1;
    };
    connect4GModem();
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), ponCommand), 1);
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "ifconfig | grep ppp0"), 0);
}

} // namespace
