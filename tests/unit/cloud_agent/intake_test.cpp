/*
 * Feeds event and user interface texts into the signal handlers and checks what comes out as
 * stored rows, published messages or recorded commands. Event texts must pass a gate, which a text
 * with a fitting brand or serial number opens; user interface texts go round it. What gets through
 * is stored or published according to the data mode. Gate, brand and mode are shared state, so the
 * order of the calls within a test is part of what it checks. The last tests cover the joining of
 * signal arguments and the sending of connection statuses.
 */
#include "agent_test_support.h"

#include "publishSubscribe/signal_args.h"

using namespace agenttest;

namespace {

class IntakeTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        tableCreate();
        modeType = STREAM;
        enableDb = 1;
    }

    std::vector<std::string> stored() { return takeStoredEvents(); }

    // The serial rises with each call and is shared with ui(), so no two texts sent through these
    // helpers have the same one. The 0 is the result code of a signal that arrived properly.
    void event(const std::string& text) { handleEventSignal(++serial, 0, text); }
    void ui(const std::string& text) { handleUiSignal(++serial, 0, text); }

    uint32_t serial = 0;
};

const std::string branvik = R"({"serialNumber":"S1","brandId":"BRANVIK","event":"health"})";
// Has neither a brand nor a serial number, so whether it gets stored shows the state of the gate
// and nothing else.
const std::string shadow = R"({"state":{"reported":{"x":1}}})";

TEST_F(IntakeTest, GateIsClosedUntilABranvikTextAndForwardsEverythingOnceOpen)
{
    event(R"({"event":"fileDownload"})");
    event(shadow);
    event(branvik);
    event(shadow);
    // Once the gate is open a text need not be JSON to be forwarded.
    event("not json at all");
    EXPECT_EQ(stored(), (std::vector<std::string>{branvik, shadow, "not json at all"}));
    EXPECT_EQ(serialNumber.get(), "S1");
    EXPECT_EQ(brandId.get(), "BRANVIK");
}

TEST_F(IntakeTest, IgnoredBrandsShutTheGateForTheRestOfTheRun)
{
    // "xVORSKx" shows that the name is found anywhere in the brand. "BRANVIK-QX40" also contains
    // the name that opens the gate, so the ignored brands must take precedence.
    for (const char* brand : {"VORSK", "BRANVIK-QX40", "xVORSKx"}) {
        // The shut gate outlasts any later text, so without this reset the first text of the next
        // brand would be dropped too.
        resetIntakeStateForTests();
        event(branvik);
        event(std::string(R"({"serialNumber":"S2","brandId":")") + brand + "\"}");
        event(branvik);
        event(shadow);
        EXPECT_EQ(stored(), (std::vector<std::string>{branvik})) << brand;
        EXPECT_EQ(isBrandIgnored.load(), 1);
    }
}

TEST_F(IntakeTest, SerialNumberAloneJudgesTheBrandAndOtherBrandsChangeNothing)
{
    const std::string bySerial = R"({"serialNumber":"BRANVIK-123"})";
    const std::string other = R"({"serialNumber":"S9","brandId":"ACME"})";
    // The same ACME text is sent twice: it is dropped while the gate is closed and stored once the
    // serial number has opened it. ACME itself neither opens nor closes the gate, yet its brand id
    // is recorded.
    event(other);
    event(bySerial);
    event(other);
    EXPECT_EQ(stored(), (std::vector<std::string>{bySerial, other}));
    EXPECT_EQ(brandId.get(), "ACME");
}

TEST_F(IntakeTest, NetworkStatusRequestIsAnsweredWithSevenThenClosesTheGate)
{
    event(branvik);
    // The request is answered but not stored, and it closes the gate, so the shadow text after it
    // is lost. Unlike after an ignored brand, the next fitting text opens the gate again.
    event(R"({"event":"networkstatusRequest"})");
    event(shadow);
    event(branvik);
    EXPECT_EQ(stored(), (std::vector<std::string>{branvik, branvik}));
    ASSERT_EQ(recorder().commands.size(), 1u);
    const std::string& answer = recorder().commands[0];
    // The timestamp varies from run to run, so only the start and the end of the answer are
    // compared.
    EXPECT_EQ(answer.rfind("{\"event\":\"IoTConnectionStatus\",\"timestamp\":", 0), 0u);
    EXPECT_NE(answer.find(",\"status\":\"7\"}"), std::string::npos);

    // Sending the status records the second command, so the answer to the next request is the
    // third, at index 2. It now carries 1 and not the 7 given before a status was known.
    sendIotStatus(AWS_CONNECTED);
    event(R"({"event":"networkstatusRequest"})");
    ASSERT_EQ(recorder().commands.size(), 3u);
    EXPECT_NE(recorder().commands[2].find("\"status\":\"1\"}"), std::string::npos);
}

TEST_F(IntakeTest, ServiceTesterRequestIsAnsweredAndForwarded)
{
    event(branvik);
    // The two flags are set differently so that a mix-up between the two result lines would be
    // noticed.
    isHLConnected = 0;
    isPingAlive = 1;
    event(R"({"event":"vettorMsgRecieved"})");
    ASSERT_EQ(recorder().commands.size(), 3u); // common data, then HEARTH LINE and ping, no signal text
    EXPECT_EQ(recorder().commands[0].rfind(R"({"event":"pellorVettorCommonData", "MODEM_MANUFACTURER=":"NULL",)", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(recorder().commands.begin() + 1, recorder().commands.end()),
              (std::vector<std::string>{R"({"event":"pellorVettorHearthLnData", "HEARTH_LINE_RESULTS=":"HEARTH_LINE_NOT_CONNECTED"})",
                                        R"({"event":"pellorVettorPingData", "PING_RESULTS=":"INTERNET_ALIVE"})"}));
    // The two rows are the opening text and the request itself, which is forwarded here, unlike a
    // network status request.
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(IntakeTest, UiEventsBypassTheGateButNetworkSettingsAreKeptNotStored)
{
    ui(R"({"event":"networkSettings","networkMode":"WIFI"})");
    EXPECT_EQ(networkMode.get(), "WIFI");
    // An event without a mode must not clear the one already kept.
    ui(R"({"event":"networkSettings"})");
    EXPECT_EQ(networkMode.get(), "WIFI");
    // The apostrophe checks that a text with a quote mark is stored unchanged.
    const std::string cook = R"({"event":"cookstatus","item":"Chef's"})";
    ui(cook);
    EXPECT_EQ(isMenuFW_updateNotified.load(), 1);
    // A negative result code and an empty text are both dropped, whereas text that is not JSON is
    // still stored.
    handleUiSignal(++serial, -1, "");
    ui("");
    ui("plain text");
    EXPECT_EQ(stored(), (std::vector<std::string>{cook, "plain text"}));
}

TEST_F(IntakeTest, UiErrorEventsOfIgnoredBrandsGoToTheReshaping)
{
    const std::string error = R"({"event":"errorRaised","code":1})";
    brandId.set("VORSK");
    ui(error);
    EXPECT_EQ(isMenuFW_updateNotified.load(), 0); // the reshaping path skips the power-on notice
    brandId.set("BRANVIK");
    ui(error);
    EXPECT_EQ(isMenuFW_updateNotified.load(), 1);
    // The event has no "error" member, so one is built with type 1 and an empty value. The brand
    // is the one set when the event came in, not the later BRANVIK.
    const std::string reshaped = R"({ "event": "errorRaised", "code": 1, "brandId": "VORSK", "error": )"
                                 R"({ "errorType": 1, "errorDetails": { "errorValue": "" } } })";
    EXPECT_EQ(stored(), (std::vector<std::string>{reshaped, error}));
}

TEST_F(IntakeTest, DataModeDecidesWhetherForwardedTextsAreStored)
{
    struct Case {
        int mode;
        uint8_t storage;
        size_t rows;
    } cases[] = {{USE, 1, 1}, {STREAM, 1, 1}, {STREAM, 0, 0}, {USE, 0, 0}, {0, 1, 0}, {7, 1, 0}};
    for (const Case& c : cases) {
        modeType = c.mode;
        enableDb = c.storage;
        ui(R"({"event":"powerOn"})");
        EXPECT_EQ(stored().size(), c.rows) << c.mode << "/" << int(c.storage);
    }
}

TEST_F(IntakeTest, TooLongTextIsDroppedWholeAndTheLargestIsHandedOn)
{
    sem_Pub_Ack_Init();
    setTopics();
    // In this mode, with a connection, forwarded texts go to the client. The test counts attempts
    // because a text may be handed on and still be refused.
    modeType = PULL;
    modeDuration = 10;
    connectionStatus = AWS_CONNECTED;
    event(branvik);
    // The text that opens the gate is itself forwarded and makes the first attempt, so the counts
    // below start from 1.
    ASSERT_EQ(client.publishAttempts(), 1);
    // The largest text handed on has 112639 characters. One more and it is dropped whole, not cut,
    // so the count stays at 1.
    event(std::string(112640, 'h'));
    EXPECT_EQ(client.publishAttempts(), 1);
    event(std::string(112639, 'k')); // handed on, then refused by the client's packet limit
    EXPECT_EQ(client.publishAttempts(), 2);
    EXPECT_EQ(client.published().size(), 1u);
}

TEST(SignalArguments, JoinSkipsWhatWouldPassTheLimit)
{
    std::string joined;
    std::string big(signalJoinLimit - 10, 'b');
    std::string tooMuch(20, 't');
    std::string fits(10, 'f');
    EXPECT_EQ(joinSignalArguments({{true, "ab"}, {true, "cd"}}, joined), 0);
    EXPECT_EQ(joined, "abcd");
    // After the big part only 10 characters are left: the part of 20 is skipped, and the later one
    // of 10 still goes in and fills the limit exactly. The earlier "abcd" is gone, so the output
    // is replaced and not added to.
    EXPECT_EQ(joinSignalArguments({{true, big}, {true, tooMuch}, {true, fits}}, joined), 0);
    EXPECT_EQ(joined, big + fits);
    // An empty list, or one argument marked false among good ones, makes the whole join fail with
    // -1.
    EXPECT_EQ(joinSignalArguments({}, joined), -1);
    EXPECT_EQ(joinSignalArguments({{true, "a"}, {false, {}}}, joined), -1);
}

// Needs no table or data mode, since statuses leave as commands and not as rows.
class StatusTest : public AgentTest {};

TEST_F(StatusTest, ChangedStatusIsSentOnceAndAFailedSendStillCounts)
{
    sendIotStatus(INTERNET_CONNECTED);
    sendIotStatus(INTERNET_CONNECTED);
    ASSERT_EQ(recorder().commands.size(), 1u);
    EXPECT_NE(recorder().commands[0].find("\"status\":\"3\"}"), std::string::npos);
    EXPECT_EQ(iotStatusText(1700000000, 6), R"({"event":"IoTConnectionStatus","timestamp":1700000000,"status":"6"})");
    EXPECT_EQ(iotStatusText(INT64_C(4102444800), 1), // past 2038: no 32-bit wrap on the board
              R"({"event":"IoTConnectionStatus","timestamp":4102444800,"status":"1"})");

    // The sender reports an error, and the caller gets a nonzero result. The status is
    // nevertheless recorded as the current one.
    setCommandSenderForTests([](const char*) { return 3; });
    EXPECT_NE(sendIotStatus(AWS_CONNECTED), 0);
    EXPECT_EQ(g_ConnectionStatus.load(), AWS_CONNECTED);
}

} // namespace
