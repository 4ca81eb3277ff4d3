// The service-tester check: the agent's texts, the waiting for them, the stages, the report and
// the bench stub file.
#include "request_test_support.h"
#include "services/tester.h"
#include "services/wifi_signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The event that asks the agent for its texts. It is compared letter for letter, so the spelling
// is part of the contract.
const char* const agentEvent = "{\"event\":\"vettorMsgRecieved\"}";

// Puts key and value in quotes. The keys passed in already end in "=", which belongs to the key
// inside the quotes.
std::string item(const char* key, const char* value)
{
    return std::string("\"") + key + "\":\"" + value + "\"";
}

// The four texts as the agent builds them.
std::string commonData(const char* serial = "SN123", const char* signal = "17", const char* imei = "356938035643809")
{
    // The defaults get through every stage. The parameters are those values that a test changes to
    // make a certain stage fail or be skipped.
    return std::string("{\"event\":\"pellorVettorCommonData\", ") + item("MODEM_MANUFACTURER=", "Telit") + ",\n" +
           item("CCI=", "8944500601200000001") + ",\n" + item("SIMSTATUS=", "READY") + ",\n" +
           item("MODEM_SERIAL_NUMBER=", serial) + ",\n" + item("MODEM_MODEL_NUMBER=", "LE910") + ",\n" +
           item("INTERNATIONAL_SIM_NUMBRER=", "234150000000001") + ",\n" + item("IMEI=", imei) + ",\n" +
           item("MODEM_FIRMWARE_VERSION=", "25.30") + ",\n" + item("APN=", "iot.example") + ",\n" +
           item("SIGNAL_STRENGTH=", signal) + ",\n" + item("IP_ADDRESS=", "10.64.0.2") + "\n}";
}
std::string pingData(const char* result = "INTERNET_ALIVE")
{
    return "{\"event\":\"pellorVettorPingData\", " + item("PING_RESULTS=", result) + "}";
}
std::string hearthData(const char* result = "HEARTH_LINE_CONNECTED")
{
    return "{\"event\":\"pellorVettorHearthLnData\", " + item("HEARTH_LINE_RESULTS=", result) + "}";
}
// Sent in addition to the other three texts, and waited for only in cellular mode.
std::string signalData()
{
    return "{\"event\":\"pellorVettorSignalData\", \n" + item("RSRP=", "-95") + ",\n" + item("RSRQ=", "-10") + "\n}";
}

// Gives each test its own folder for report, stub file and configuration, and hands over agent
// texts directly, with no agent running.
class TesterTest : public reqtest::RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        char pattern[] = "/tmp/tester_test_XXXXXX";
        // mkdtemp fills in the X characters in place, hence the array. A fresh folder also means
        // that no report or stub file is left from another test.
        folder = mkdtemp(pattern);
        report = folder + "/testfile.txt";
        stub = folder + "/stubtestfile.txt";
        setVettorPathsForTests(report.c_str(), stub.c_str());
        resetVettorForTests();
    }
    void TearDown() override
    {
        // Not every test creates all three files; unlink on a missing one merely fails. They must
        // go first because rmdir removes only an empty folder.
        unlink(report.c_str());
        unlink(stub.c_str());
        unlink((folder + "/fryer.conf").c_str());
        rmdir(folder.c_str());
        setVettorPathsForTests(nullptr, nullptr);
        resetVettorForTests();
        RequestTest::TearDown();
    }
    void configure(const char* mode, const char* serial = "FRY0042")
    {
        std::string path = folder + "/fryer.conf";
        std::ofstream(path) << "SERIAL_NUMBER=" << serial << "\nNETWORK_MODE=" << mode << "\nNUMBER_OF_UI=1\n";
        // Without the reset, settings from an earlier call in the same test could remain.
        resetFryerConfigForTests();
        readConfigFile(path.c_str());
    }
    // Delivers what the agent would send. Outside cellular mode three texts are enough for the
    // check to go on, so the signal text is left out there.
    void agentTexts(bool cellular, const std::string& common = commonData(), const std::string& ping = pingData(),
                    const std::string& hearth = hearthData())
    {
        storeVettorCommonData(common.c_str());
        if (cellular)
            storeVettorSignalData(signalData().c_str());
        storeVettorHearthLnData(hearth.c_str());
        storeVettorPingData(ping.c_str());
    }
    std::vector<reqtest::Frame> responses()
    {
        std::vector<reqtest::Frame> found;
        // The check also sends gateway frames; only id 0x542 carries its answer.
        for (const reqtest::Frame& f : reqtest::frames())
            if (f.id == 0x542)
                found.push_back(f);
        return found;
    }
    // Data are the stage number and 1 for passed or 0 for failed. A complete pass is stage 6 with
    // 1, a lost cloud line is stage 6 with 0.
    static reqtest::Frame response(uint8_t stage, uint8_t result) { return reqtest::frame(0x542, 5, {stage, result}); }
    int asked()
    {
        int count = 0;
        // Counts requests to the agent among all captured events; each comparison adds 0 or 1.
        for (const std::string& e : reqtest::events())
            count += e == agentEvent;
        return count;
    }
    std::string reportText()
    {
        // A missing report reads as an empty string. The stream buffer iterator keeps blanks and
        // line ends, which the exact comparison needs.
        std::ifstream in(report);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The report without its date line, which must lead it.
    std::string reportBody()
    {
        std::string text = reportText();
        // DATE:dd-Mon-yyyy TIME:hh:mm:ss, a blank, two line feeds and a carriage return.
        int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
        // Three letters and the closing zero.
        char month[4] = {};
        // Six conversions are expected because %n is not counted. The length is 5 + 11 + 6 + 8 =
        // 30, from "DATE:", the date, " TIME:" and the time. It is tested before compare, which
        // would throw if the text were shorter than 30.
        if (std::sscanf(text.c_str(), "DATE:%2d-%3[A-Za-z]-%4d TIME:%2d:%2d:%2d%n", &day, &month[0], &year, &hour,
                        &minute, &second, &used) != 6 ||
            used != 30 || text.compare(30, 4, " \n\n\r") != 0)
            return "<no date line> " + text;
        // 30 characters of date and time plus the 4 that follow them.
        return text.substr(34);
    }
    // The addresses depend on the machine running the test, so the expected lines are built from
    // the same functions the gateway offers.
    std::string macLines() { return getEthernetMacText() + "\n\n" + getWifiMacText() + "\n\n"; }
    std::string folder, report, stub;
};

TEST_F(TesterTest, AgentTextsAreStoredByKey)
{
    storeVettorCommonData(commonData().c_str());
    // The SIM number comes from the item with the key CCI=.
    EXPECT_EQ(getVettorText(vtSimNumber), "8944500601200000001");
    EXPECT_EQ(getVettorText(vtModemModelNumber), "LE910");
    EXPECT_EQ(getVettorText(vtIpAddress), "10.64.0.2");
    // A missing SIGNAL_STRENGTH= becomes NULL, every other missing item keeps its text.
    storeVettorCommonData("{\"event\":\"pellorVettorCommonData\", \"IMEI=\":\"1\"}");
    EXPECT_EQ(getVettorText(vtImei), "1");
    EXPECT_EQ(getVettorText(vtSignalStrength), "NULL");
    EXPECT_EQ(getVettorText(vtApn), "iot.example");

    storeVettorSignalData("{\"event\":\"pellorVettorSignalData\", \"RSRP=\":\"-90\"}");
    EXPECT_EQ(getVettorText(vtRsrp), "-90");
    EXPECT_EQ(getVettorText(vtRsrq), "NULL");
    storeVettorSignalData("not json");
    // A text that cannot be parsed acts like one without its items: the earlier -90 is replaced by
    // NULL.
    EXPECT_EQ(getVettorText(vtRsrp), "NULL");

    storeVettorPingData(pingData().c_str());
    storeVettorPingData("{\"event\":\"pellorVettorPingData\"}");
    // Unlike the signal items, a missing ping result leaves the last one in place.
    EXPECT_EQ(getVettorText(vtPingResults), "INTERNET_ALIVE");
}

TEST_F(TesterTest, TextThatIsNoJsonStillCountsAsReceived)
{
    configure("CELLULAR");
    // With the status known the check would be free to ask, so zero requests really shows that the
    // broken text counted as received.
    markIotStatusReceived();
    storeVettorCommonData(commonData().c_str());
    storeVettorHearthLnData(hearthData().c_str());
    storeVettorPingData(pingData().c_str());
    storeVettorSignalData("{\"event\":\"pellorVettorSignalData\", broken");
    setVettorRequest(1);
    vettorPeriodicCheck();
    EXPECT_EQ(asked(), 0) << "all four texts were there";
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(6, 1)});
    // The check passes all the same and reports both unreadable values as NULL.
    EXPECT_NE(reportBody().find("RSRP=NULL\n\nRSRQ=NULL\n\n"), std::string::npos);
}

TEST_F(TesterTest, AgentIsAskedOnceItsStatusIsKnownAndAgainOnANewRequest)
{
    configure("ETHERNET");
    setVettorRequest(1);
    vettorPeriodicCheck();
    // The request stays pending until the agent's status is known; nothing is asked before that.
    EXPECT_EQ(asked(), 0);
    markIotStatusReceived();
    vettorPeriodicCheck();
    vettorPeriodicCheck();
    // The second check sees the request already made and only goes on waiting.
    EXPECT_EQ(asked(), 1);
    // Only some of the texts came; the tester asks again, and so does the check.
    storeVettorCommonData(commonData("SN123", "NULL").c_str());
    setVettorRequest(1);
    vettorPeriodicCheck();
    // A new request asks again even though the common text has already come.
    EXPECT_EQ(asked(), 2);
    // Hearth line and ping results are still missing, so there is no answer yet.
    EXPECT_TRUE(responses().empty());
    storeVettorHearthLnData(hearthData().c_str());
    storeVettorPingData(pingData().c_str());
    vettorPeriodicCheck();
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(4, 0)}); // Ethernet: the agent's NULL signal
    EXPECT_EQ(isVettorCheckDone(), 0);
    // An answered request is finished: a further check neither answers again nor asks the agent.
    vettorPeriodicCheck();
    EXPECT_EQ(responses().size(), 1u);
    EXPECT_EQ(asked(), 2);
}

TEST_F(TesterTest, CellularPassWritesEveryStage)
{
    configure("CELLULAR");
    markIotStatusReceived();
    agentTexts(true);
    setVettorRequest(1);
    vettorPeriodicCheck();
    EXPECT_EQ(asked(), 0); // everything had come already
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(6, 1)});
    // The order of the lines is fixed. Most lines are key and value, but the hearth line result
    // stands at the end without a key.
    EXPECT_EQ(reportBody(), "MODEM_SERIAL_NUMBER=SN123\n\nMODEM_MANUFACTURER=Telit\n\nMODEM_MODEL_NUMBER=LE910\n\n"
                            "MODEM_FIRMWARE_VERSION=25.30\n\nFRYER_SERIAL_NUMBER=FRY0042\n\n"
                            "IMEI=356938035643809\n\nINTERNATIONAL_SIM_NUMBRER=234150000000001\n\n"
                            "SIM_NUMBER=8944500601200000001\n\nSIMSTATUS=READY\n\nAPN=iot.example\n\n"
                            "RSRP=-95\n\nRSRQ=-10\n\nSIGNAL_STRENGTH=17\n\nIP_ADDRESS=10.64.0.2\n\n"
                            "PING_RESULTS=INTERNET_ALIVE\n\n" +
                                macLines() + "HEARTH_LINE_CONNECTED\n\n");
    EXPECT_EQ(getVettorState(), 0);
    EXPECT_EQ(isVettorCheckDone(), 0);
    // The gateway burst went first, and the MAC frame again before each MAC line.
    int macFrames = 0;
    for (const reqtest::Frame& f : reqtest::frames())
        macFrames += f.id == 0x175 && f.data[0] == 3;
    // One MAC frame from the burst and one for each of the two MAC lines: 1 + 2 = 3.
    EXPECT_EQ(macFrames, 3);
}

TEST_F(TesterTest, FailedStageAnswersWithItsNumber)
{
    // One case for each stage: modem serial, fryer serial, IMEI, signal, internet, cloud line. In
    // each, the stages before the failing one pass, so the number in the answer shows where the
    // check stopped.
    struct {
        const char* what;
        const char* mode;
        const char* serial;
        std::string common, ping, hearth;
        uint8_t stage;
        const char* reportStart; // nullptr: not checked
    } cases[] = {
        {"no modem serial", "CELLULAR", "FRY1", commonData(""), pingData(), hearthData(), 1, ""},
        {"test serial", "ETHERNET", "1234567890", commonData(), pingData(), hearthData(), 2,
         "MODEM_SERIAL_NUMBER=SN123\n\nMODEM_MANUFACTURER=Telit\n\nMODEM_MODEL_NUMBER=LE910\n\n"
         "MODEM_FIRMWARE_VERSION=25.30\n\n"},
        {"no IMEI", "CELLULAR", "FRY1", commonData("SN1", "17", ""), pingData(), hearthData(), 3, nullptr},
        {"no signal", "ETHERNET", "FRY1", commonData("SN1", "NULL"), pingData(), hearthData(), 4, nullptr},
        {"no internet", "ETHERNET", "FRY1", commonData(), pingData("INTERNET_NOT_ALIVE"), hearthData(), 5, nullptr},
        {"no cloud", "ETHERNET", "FRY1", commonData(), pingData(), hearthData("HEARTH_LINE_NOT_CONNECTED"), 6,
         nullptr},
    };
    for (const auto& c : cases) {
        // State and captured frames are cleared for each case, so the answer found can only come
        // from this one.
        resetVettorForTests();
        reqtest::capture().frames.clear();
        configure(c.mode, c.serial);
        agentTexts(std::string(c.mode) == "CELLULAR", c.common, c.ping, c.hearth);
        // No case marks the agent's status. The texts are already in, so the check can answer
        // without having to ask.
        setVettorRequest(1);
        vettorPeriodicCheck();
        EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(c.stage, 0)}) << c.what;
        EXPECT_EQ(isVettorCheckDone(), 0) << c.what;
        if (c.reportStart != nullptr) {
            // The whole body is compared. It ends before the failing item: nothing after the date
            // line for stage 1, and the four modem lines but no fryer serial for stage 2.
            EXPECT_EQ(reportBody(), c.reportStart) << c.what;
        }
    }
}

TEST_F(TesterTest, StubFileReplacesTheAgentInCellularMode)
{
    configure("CELLULAR");
    markIotStatusReceived();
    // The file also carries awkward lines: a carriage return after AB12 that must not reach the
    // report, an empty IP address that is no failure, and a second IMEI at the end that must not
    // replace the first.
    std::ofstream(stub) << "MODEM_SERIAL_NUMBER=B1\nMODEM_MANUFACTURER=Quectel\nMODEM_MODEL_NUMBER=AB12\r\n"
                           "MODEM_FIRMWARE_VERSION=F9\nFRYER_SERIAL_NUMBER=BENCH7\nIMEI=111\n"
                           "INTERNATIONAL_SIM_NUMBRER=222\nSIM_NUMBER=333\nSIMSTATUS=1\nAPN=bench.apn\nRSRP=-80\n"
                           "RSRQ=-7\nSIGNAL_STRENGTH=20\nIP_ADDRESS=\nPING_RESULTS=INTERNET_ALIVE\n"
                           "HEARTH_LINE_RESULTS=HEARTH_LINE_CONNECTED\nWiFiMAC=\nEthernetMAC=\nIMEI=999\n";
    setVettorRequest(1);
    vettorPeriodicCheck();
    // No agent text was delivered in this test, so the values below can only come from the stub
    // file.
    EXPECT_EQ(asked(), 0);
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(6, 1)});
    // The two MAC items are empty in the stub file, yet the report shows the machine's own
    // addresses.
    EXPECT_EQ(reportBody(), "MODEM_SERIAL_NUMBER=B1\n\nMODEM_MANUFACTURER=Quectel\n\nMODEM_MODEL_NUMBER=AB12\n\n"
                            "MODEM_FIRMWARE_VERSION=F9\n\nFRYER_SERIAL_NUMBER=BENCH7\n\nIMEI=111\n\n"
                            "INTERNATIONAL_SIM_NUMBRER=222\n\nSIM_NUMBER=333\n\nSIMSTATUS=1\n\nAPN=bench.apn\n\n"
                            "RSRP=-80\n\nRSRQ=-7\n\nSIGNAL_STRENGTH=20\n\nIP_ADDRESS=\n\n"
                            "PING_RESULTS=INTERNET_ALIVE\n\n" +
                                macLines() + "HEARTH_LINE_CONNECTED\n\n");
}

TEST_F(TesterTest, StubFileOutsideCellularGivesTheSerialOnly)
{
    configure("ETHERNET");
    // Only the common text has come. With a stub file present the check does not wait for the ping
    // and hearth line texts.
    storeVettorCommonData(commonData("SN9", "NULL").c_str());
    std::ofstream(stub) << "MODEM_SERIAL_NUMBER=B1\nFRYER_SERIAL_NUMBER=BENCH7\nSIGNAL_STRENGTH=20\n";
    setVettorRequest(1);
    vettorPeriodicCheck();
    // The stub's SIGNAL_STRENGTH=20 is not used outside cellular mode; the agent's NULL stands and
    // fails stage 4.
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(4, 0)});
    // The modem lines keep the agent's SN9 and not the stub's B1. Only the fryer serial is taken
    // from the file, in place of FRY0042.
    EXPECT_EQ(reportBody(), "MODEM_SERIAL_NUMBER=SN9\n\nMODEM_MANUFACTURER=Telit\n\nMODEM_MODEL_NUMBER=LE910\n\n"
                            "MODEM_FIRMWARE_VERSION=25.30\n\nFRYER_SERIAL_NUMBER=BENCH7\n\n");
}

TEST_F(TesterTest, ReportThatCannotBeWrittenAnswersStageOne)
{
    configure("ETHERNET");
    agentTexts(false);
    // The folder "missing" does not exist, so the report cannot be created there.
    setVettorPathsForTests((folder + "/missing/testfile.txt").c_str(), stub.c_str());
    setVettorRequest(1);
    vettorPeriodicCheck();
    // The texts would pass every stage, so the failure at stage 1 comes from the report alone.
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(1, 0)});
    EXPECT_EQ(isVettorCheckDone(), 0);
    setVettorPathsForTests(report.c_str(), stub.c_str());
    // The texts are handed over again so that the second run does not depend on what the first one
    // left.
    agentTexts(false);
    setVettorRequest(1);
    vettorPeriodicCheck();
    EXPECT_EQ(responses().back(), response(6, 1));
}

#ifdef GATEWAY_TEST_HOOKS
TEST_F(TesterTest, WifiSignalItemIsTheBarsInQuotes)
{
    char hook[] = "/tmp/tester_hook_XXXXXX";
    int fd = mkstemp(hook);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(hook) << "lo -84 -95\n"; // lo plays the wireless interface: 3 bars
    // The variable holds for the whole process, so it is removed right after the check, ahead of
    // the comparisons.
    setenv("GATEWAY_WIRELESS_FILE", hook, 1);
    configure("WI-FI");
    agentTexts(false, commonData("NULL", "NULL", "NULL"));
    setVettorRequest(1);
    vettorPeriodicCheck();
    unsetenv("GATEWAY_WIRELESS_FILE");
    unlink(hook);
    // Keeps the simulated signal from reaching later tests.
    resetWifiSignalForTests();
    // The modem serial, signal and IMEI given as NULL do not fail the check in Wi-Fi mode, where
    // the signal comes from the wireless interface.
    EXPECT_EQ(responses(), std::vector<reqtest::Frame>{response(6, 1)});
    std::string body = reportBody();
    EXPECT_EQ(body.substr(0, body.find("FRYER")), "MODEM_SERIAL_NUMBER=NULL\n\nMODEM_MANUFACTURER=Telit\n\n"
                                                  "MODEM_MODEL_NUMBER=LE910\n\nMODEM_FIRMWARE_VERSION=25.30\n\n");
    // The quotes are part of the reported value here, unlike the plain number in the cellular
    // report.
    EXPECT_NE(body.find("\n\nSIGNAL_STRENGTH=\"3\"\n\nIP_ADDRESS=10.64.0.2\n\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("IMEI="), std::string::npos);
    EXPECT_NE(body.find("WiFiMAC=0:0:0:0:0:0\n\n"), std::string::npos) << body;
}
#endif

} // namespace
