/*
 * Drives the modem's AT channel against simulated ports that a test adds, silences or removes.
 * check_modem probes the ports with a bare AT, gives the first that answers to the PPP link and
 * keeps the second open for commands. sendATCommand talks over that second port and probes again
 * when it is not there, and extractString then cuts a value out of the reply. The chosen port
 * names, the modem type and the descriptor are globals, so they have to be reset before another
 * set of ports is tried. The recorded sleeps show which path an exchange took.
 */
#include "pty_modem.h"

#include <termios.h>

using namespace agenttest;

namespace {

// Lives outside the fixture because the sink is a plain function without arguments and has nowhere
// else to count. SetUp sets it back to zero for each test.
int failures = 0;
void countFailure()
{
    ++failures;
}

class AtChannelTest : public PtyModemTest {
protected:
    void SetUp() override
    {
        PtyModemTest::SetUp();
        failures = 0;
        setModemFailureSink(countFailure);
    }
    void TearDown() override
    {
        setModemFailureSink(nullptr);
        PtyModemTest::TearDown();
    }

    // A new modem with no ports, and the channel as at start.
    void freshModem()
    {
        // The old port is closed and the globals are emptied before the modem is swapped.
        // Otherwise the next case could pass on names or a descriptor found by the case before.
        closeSerialPort();
        actualSerialInterfaceAT[0] = actualSerialInterfacePPP[0] = '\0';
        modemType = 0;
        modem = std::make_unique<PtyModem>(root);
        std::filesystem::remove_all(root + "/dev");
    }

    // The ports that got a bare AT, in the order of arrival. A port probed twice is listed twice,
    // so a comparison also catches needless probes.
    std::vector<std::string> probed()
    {
        std::vector<std::string> ports;
        for (const auto& [port, command] : modem->received) {
            if (command == "AT")
                ports.push_back(port);
        }
        return ports;
    }

    // Returns the buffer even when no reply is expected, so it relies on sendATCommand leaving a
    // terminated string there in that case too.
    std::string exchange(const char* command, int expected = 1)
    {
        char reply[atReplySize];
        EXPECT_EQ(sendATCommand(command, reply, sizeof reply), expected) << command;
        return reply;
    }
};

TEST_F(AtChannelTest, FirstAnsweringPortCarriesTheLinkAndTheSecondTheCommands)
{
    struct Case {
        std::vector<std::string> ports;
        const char* data;
        int type;
        const char* at;
        std::vector<std::string> probed;
    };
    // In the first row ttyUSB3 answers first and becomes the data port with type 1, ttyUSB2 takes
    // the commands, and ttyUSB1 is not probed because two ports are enough. In the second row the
    // ttyACM ports go upwards, 0 before 2, and the data port on ttyACM gives type 2.
    const Case cases[] = {
        // ttyUSB ports are tried from 9 down, after all ttyACM ports
        {{"ttyUSB1", "ttyUSB2", "ttyUSB3"}, "/dev/ttyUSB3", 1, "/dev/ttyUSB2", {"ttyUSB3", "ttyUSB2"}},
        {{"ttyUSB0", "ttyACM2", "ttyACM0"}, "/dev/ttyACM0", 2, "/dev/ttyACM2", {"ttyACM0", "ttyACM2"}},
        {{"ttyACM9", "ttyUSB9"}, "/dev/ttyACM9", 2, "/dev/ttyUSB9", {"ttyACM9", "ttyUSB9"}},
    };
    for (const Case& c : cases) {
        freshModem();
        for (const std::string& port : c.ports)
            modem->addPort(port);
        EXPECT_EQ(check_modem(), 1);
        EXPECT_STREQ(actualSerialInterfacePPP, c.data);
        EXPECT_EQ(modemType, c.type);
        EXPECT_STREQ(actualSerialInterfaceAT, c.at);
        EXPECT_GE(serial_fd_AT, 0);
        EXPECT_EQ(probed(), c.probed);
    }
}

TEST_F(AtChannelTest, AtPortIsRawExceptForTheCarriageReturnTranslation)
{
    modem->addPort("ttyUSB3");
    modem->addPort("ttyUSB2");
    ASSERT_EQ(check_modem(), 1);
    termios t{};
    ASSERT_EQ(tcgetattr(serial_fd_AT, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    // The mask includes the parity, stop bit and size bits, so equality proves eight data bits, no
    // parity and one stop bit, not merely that the wanted flags are set.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    // With ICRNL an incoming carriage return arrives as a line feed. That is why both characters
    // of a line end show up as tabs in the replies below.
    EXPECT_NE(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // Without O_NONBLOCK a read on a silent port could block the caller.
    EXPECT_NE(fcntl(serial_fd_AT, F_GETFL) & O_NONBLOCK, 0);
    // One wait of 100 ms for each of the two ports probed.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{100, 100}));
}

TEST_F(AtChannelTest, PortsWithoutOkAreSkippedWhilePppIsDown)
{
    modem->addPort("ttyUSB5", std::nullopt); // silent
    modem->addPort("ttyUSB4", "ERROR");      // before the data port
    modem->addPort("ttyUSB3");
    modem->addPort("ttyUSB2", "ERROR"); // after it, but there is no ppp0 here
    modem->addPort("ttyUSB1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_modem(), 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(actualSerialInterfacePPP, "/dev/ttyUSB3");
    EXPECT_STREQ(actualSerialInterfaceAT, "/dev/ttyUSB1");
    // Every port that was passed over is named in the log, while the one that was accepted,
    // ttyUSB1, must not be.
    for (const char* port : {"ttyUSB5", "ttyUSB4", "ttyUSB2"})
        EXPECT_NE(log.find(std::string(" OK answer error : /dev/") + port), std::string::npos) << port;
    EXPECT_NE(log.find("check_modem "), std::string::npos);
    EXPECT_NE(log.find(" Open port error : /dev/ttyACM0"), std::string::npos);
    EXPECT_EQ(log.find("answer error : /dev/ttyUSB1"), std::string::npos);
    EXPECT_NE(log.find("Failed to get ppp0 interface flags: "), std::string::npos);
}

TEST_F(AtChannelTest, ExchangeAppendsCrLfAndTurnsLineFeedsIntoTabs)
{
    modem->addPort("ttyUSB3");
    modem->addPort("ttyUSB2");
    modem->reply("AT+CGSN", "356938035643809");
    // The echo ends in CR CR LF, which gives three tabs. The value is followed by two CR LF pairs,
    // four tabs, and OK by one pair, two tabs.
    EXPECT_EQ(exchange("AT+CGSN"), "AT+CGSN\t\t\t356938035643809\t\t\t\tOK\t\t");
    EXPECT_EQ(modem->received.back(), (std::pair<std::string, std::string>{"ttyUSB2", "AT+CGSN"}));
    EXPECT_EQ(failures, 0); // the first exchange found no port yet and probed
    // The first 1000 belongs to the attempt without a port, 5000 comes before the new probing, 100
    // goes to each of two ports, and the last 1000 to the exchange that succeeds.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 5000, 100, 100, 1000}));

    // The port stays open: the next exchange goes straight to it.
    recorder().sleepsMs.clear();
    modem->error("AT+IMEISV");
    EXPECT_EQ(exchange("AT+IMEISV"), "AT+IMEISV\t\t\tERROR\t\t");
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000}));
}

TEST_F(AtChannelTest, RepliesAreCutToTheBufferAndSilenceIsNoReply)
{
    modem->addPort("ttyUSB3");
    modem->addPort("ttyUSB2");
    ASSERT_EQ(check_modem(), 1);
    modem->rawReply("AT#MONI", std::string(1500, 'x'));
    // The buffer takes 1023 characters and the terminator. Of the 1500 sent, 477 stay in the port
    // and turn up in the next exchange.
    EXPECT_EQ(exchange("AT#MONI"), std::string(1023, 'x'));
    modem->silent("AT+QSPN"); // what the one read left behind comes with the next exchange
    EXPECT_EQ(exchange("AT+QSPN"), std::string(477, 'x'));
    recorder().sleepsMs.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(exchange("AT+QSPN", 0), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no output from modem"), std::string::npos);
    // A silent modem costs a second wait of 1000 ms before the exchange gives up with 0; an
    // answered one costs a single wait.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 1000}));
    modem->rawReply("AT+GMM", "AT+GMM\r\r\n");
    // Room for seven characters and the terminator: the six of the echo and one tab.
    char small[8];
    EXPECT_EQ(sendATCommand("AT+GMM", small, sizeof small), 1);
    EXPECT_STREQ(small, "AT+GMM\t");
}

// Each of the three rounds waits 1000 and 5000 ms and reports one failure, so a caller without a
// modem is held for 18 seconds in real use.
TEST_F(AtChannelTest, WithoutAModemEveryExchangeReprobesThreeTimesAndSendsNothing)
{
    EXPECT_EQ(exchange("AT+CSQ", 0), "");
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 5000, 1000, 5000, 1000, 5000}));
    EXPECT_EQ(serial_fd_AT, -1);
}

TEST_F(AtChannelTest, AGoneAtPortIsFoundAgain)
{
    modem->addPort("ttyUSB3");
    modem->addPort("ttyUSB2");
    ASSERT_EQ(check_modem(), 1);
    // The channel still holds the name and descriptor of the removed port. The exchange has to
    // notice this, probe again and repeat the command on ttyUSB0, without reporting a failure.
    modem->removePort("ttyUSB2");
    modem->addPort("ttyUSB0");
    modem->reply("AT+CSQ", "+CSQ: 17,99");
    EXPECT_EQ(exchange("AT+CSQ"), "AT+CSQ\t\t\t+CSQ: 17,99\t\t\t\tOK\t\t");
    EXPECT_STREQ(actualSerialInterfaceAT, "/dev/ttyUSB0");
    EXPECT_EQ(modem->received.back().first, "ttyUSB0");
    EXPECT_EQ(failures, 0);
}

// The result is the length of the prefix, or 0 when the prefix is not in the reply. It says
// nothing about the token: AT+GMI with nothing behind it gives 6 and an empty token. Tabs and
// spaces before the token are skipped, and a tab, space or line feed ends it.
TEST_F(AtChannelTest, ExtractStringTakesTheTokenAfterThePrefix)
{
    struct Case {
        const char* reply;
        const char* prefix;
        int result;
        const char* token;
    };
    const std::string longToken(60, '7');
    const std::string longReply = "AT+CGSN\t" + longToken;
    const Case cases[] = {
        {"AT+CGSN\t\t\t356938035643809\t\t\t\tOK\t\t", "AT+CGSN", 7, "356938035643809"},
        {"AT+CCID\t\t\t+CCID: 89014103211118510720\t\t\t\tOK", "+CCID:", 6, "89014103211118510720"},
        {"+QSIMSTAT: 0,1 more", "+QSIMSTAT:", 10, "0,1"},
        {"AT+GMI\t\t\tQuectel\nrest", "AT+GMI", 6, "Quectel"},
        {"AT+GMI", "AT+GMI", 6, ""},
        {"ERROR", "AT+CGSN", 0, ""},
        {longReply.c_str(), "AT+CGSN", 7, "7777777777777777777777777777777777777777777777777"},
    };
    for (const Case& c : cases) {
        // The old text proves that the output is emptied when nothing matches, and that a token
        // too long for the buffer is cut.
        char output[modemTextSize] = "old";
        EXPECT_EQ(extractString(c.reply, c.prefix, output), c.result) << c.reply;
        EXPECT_STREQ(output, c.token) << c.reply;
    }
}

} // namespace
