/*
 * Runs the cloud session one supervisor pass at a time, with HTTP, the MQTT client, the network
 * addresses and the pauses all faked. A pass checks the network, asks the provisioning service for
 * a response code, connects when the code allows it, subscribes and drains the stored rows, then
 * picks its pause. Tests steer it through code, addresses and the client's scripted results, and
 * judge it by the status digits sent and the last pause. SupervisorState carries the failure
 * counts from pass to pass, while threadExit is a global that ends the loops and must be cleared
 * before another loop runs.
 */
#include "agent_test_support.h"
#include "fake_http.h"

#include "clock.h"
#include "netw_Monitor/net_probe.h"
#include "networkSignal/network_report.h"
#include "publishSubscribe/provisioning.h"

#include <thread>

using namespace agenttest;

namespace {

std::vector<Ipv4Entry> addresses;
std::optional<std::vector<Ipv4Entry>> fakeAddresses()
{
    return addresses;
}
// Leaves an empty string in the buffer, so a caller finds no command output to parse.
int noCommand(const char*, char* buffer, size_t length)
{
    std::memset(buffer, 0, length);
    return 1;
}

// Starts from a reachable network, a working service and a code that lets the pass connect, so a
// test only changes the one condition it is about.
class SessionTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        openStoreAndSemaphore();
        setTopics();
        std::strcpy(AWS_IOT_MQTT_CLIENT_ID, "S1_BRANVIK");
        std::strcpy(deviceConfigContent[slot::DeviceId], "S1");
        // These modules keep state between calls, such as a running hold-off, which would
        // otherwise leak from one test into the next.
        resetProvisioningForTests();
        resetMqttSessionForTests();
        resetNetworkReportForTests();
        std::strcpy(setProvURL, "https://prov.example/");
        http::setTransport(&http);
        addresses = {{"eth0", "192.0.2.7", "255.255.255.0", "192.0.2.255"}};
        setNetProbeForTests(NetProbe{noCommand, fakeAddresses, nullptr});
        // A divisor of 1 means recorded pauses are the real lengths in milliseconds. Pauses are
        // recorded rather than waited for, so minutes cost nothing.
        gwclock::setDivisor(1);
        code = "DR4004";
        // The lambda reads online and code when a request arrives, so a test can change them
        // between two passes without installing a new reply.
        http.reply = [this](const http::Request& request) -> std::vector<std::string> {
            if (request.url.find("/status") != std::string::npos)
                return {online ? "You are online!" : "offline"};
            return {R"({"message":"m","responseCode":")" + code + "\"}"};
        };
        // The drain loop of a connected pass ends at its first pause.
        recorder().onSleep = [](long ms) {
            // Only the drain loop's 500 ms pause raises the flag. Supervisor pauses have other
            // lengths, so passes that do not get as far as draining can be repeated without
            // clearing threadExit.
            if (ms == 500)
                threadExit = 1;
        };
    }
    void TearDown() override
    {
        setNetProbeForTests(NetProbe{});
        http::setTransport(nullptr);
        gwclock::setDivisor(1);
        AgentTest::TearDown();
    }

    std::vector<std::string> statuses() const
    {
        std::vector<std::string> digits;
        for (const std::string& text : recorder().commands) {
            size_t at = text.find("\"status\":\"");
            // The search text is 10 characters long, so this takes the single digit right behind
            // the opening quote.
            if (at != std::string::npos)
                digits.push_back(text.substr(at + 10, 1));
        }
        return digits;
    }
    // Counts provisioning requests apart from the online checks, which go through the same
    // transport.
    int cvmRequests() const
    {
        int count = 0;
        for (const auto& request : http.requests)
            count += request.url.find("/cvm?") != std::string::npos;
        return count;
    }
    // -1 stands for no pause at all and cannot be mistaken for a recorded length.
    long lastSleep() const { return recorder().sleepsMs.empty() ? -1 : recorder().sleepsMs.back(); }

    FakeHttp http;
    SupervisorState state;
    std::string code;
    bool online = true;
};

TEST_F(SessionTest, ConnectSubscribesShadowThenJobsAsksForJobsAndDrains)
{
    zepuRestarted = 1;
    modeType = STREAM;
    supervisorPass(state);
    // The shadow subscription has to come before the jobs wildcard, and both before the jobs
    // request, or its answer could arrive with nobody listening.
    EXPECT_EQ(client.subscriptions(),
              (std::vector<std::string>{"$aws/things/S1_BRANVIK/shadow/update", "$aws/things/S1_BRANVIK/jobs/#"}));
    ASSERT_FALSE(client.published().empty());
    EXPECT_EQ(client.published()[0].topic, "$aws/things/S1_BRANVIK/jobs/get");
    EXPECT_EQ(client.published()[0].payload, R"({"clientToken":"S1_BRANVIK"})");
    // 3 is sent on the way to the connection and 1 once it stands.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"3", "1"}));
    EXPECT_EQ(connectionStatus.load(), AWS_CONNECTED);
    EXPECT_EQ(isHLConnected.load(), 1);
    EXPECT_EQ(isPingAlive.load(), 1);
    EXPECT_EQ(zepuRestarted.load(), 0);
    EXPECT_EQ(lastSleep(), 500); // in the drain loop, no supervisor pause
}

TEST_F(SessionTest, PassesThatFailRightAfterConnectingBackOffUntilARowGoesOut)
{
    modeType = STREAM;
    storeintodb(R"({"event":"health"})", "NA", StoreTable::AWS_TABLE);
    auto failingPass = [this]() {
        // Results are used in order: the jobs request succeeds, so the pass counts as connected,
        // and then the stored row fails.
        client.scriptPublishResults({mqtt::SUCCESS, mqtt::NETWORK_DISCONNECTED_ERROR}); // jobs request, row
        // Cleared so that lastSleep can only return a pause of this pass.
        recorder().sleepsMs.clear();
        testing::internal::CaptureStdout();
        supervisorPass(state);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("stuck row in AWS_TABLE: 18 characters not published (rc -13)"), std::string::npos);
        EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
        return lastSleep();
    };
    std::vector<long> pauses;
    for (int pass = 0; pass < 8; ++pass)
        pauses.push_back(failingPass());
    // The pause doubles from 5 s; the seventh value would be 320 s and is held at 300 s. Without
    // this growth a row the broker refuses would cause a reconnect every 5 s.
    EXPECT_EQ(pauses, (std::vector<long>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}));
    // A row that could not be published stays stored, so eight failures lose nothing.
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 1);

    // A pass that gets the row out resets the pause.
    client.scriptPublishResults({mqtt::SUCCESS, mqtt::SUCCESS});
    supervisorPass(state);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0);
    // The successful pass reached the drain loop, whose pause raised the flag.
    threadExit = 0;
    storeintodb(R"({"event":"health"})", "NA", StoreTable::AWS_TABLE);
    EXPECT_EQ(failingPass(), 5000);
}

// The TLS read error is taken as a missing certificate and gets its own status and a 60 s pause.
// Both passes send 3 and 6, but the error text is logged for the first one alone.
TEST_F(SessionTest, MissingCertificateSendsStatusSixAndLogsTheErrorOnce)
{
    client.connectResult = mqtt::NETWORK_SSL_READ_ERROR;
    testing::internal::CaptureStdout();
    supervisorPass(state);
    supervisorPass(state);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"3", "6", "3", "6"}));
    EXPECT_EQ(connectionStatus.load(), MISSING_CERTIFICATE);
    EXPECT_EQ(lastSleep(), 60000);
    size_t first = log.find("ERROR: initAwsConnection");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("ERROR: initAwsConnection", first + 1), std::string::npos);
    EXPECT_NE(log.find("aws_iot_mqtt_connect error : -12 \n", first), std::string::npos);
    awsDisconnectHandler(); // a 6 is cleared by the next disconnect
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
}

// DR2000 asks for a quick retry after 5 s, while an unknown or empty code waits the full 300 s.
// With a code that allows connecting, a failed subscription ends the connection again and waits 60
// s.
TEST_F(SessionTest, ResponseCodesSteerThePause)
{
    const std::vector<std::pair<std::string, long>> cases = {{"DR2000", 5000}, {"XX9999", 300000}, {"", 300000}};
    for (const auto& [reply, pause] : cases) {
        code = reply;
        supervisorPass(state);
        EXPECT_EQ(lastSleep(), pause) << reply;
    }
    client.subscribeResult = -1;
    code = "DR4004";
    supervisorPass(state);
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    EXPECT_EQ(lastSleep(), 60000);
}

TEST_F(SessionTest, HoldOffAfterCrs5003)
{
    // The divisor also shortens the recorded pauses: 300000 ms / 18000 is 16 in whole
    // milliseconds.
    gwclock::setDivisor(18000); // the 1800 s hold-off lasts 100 ms
    code = "CRS5003";
    supervisorPass(state);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"3", "4"}));
    // Two passes inside the hold-off make no request and send no status. They have to run within
    // the real 100 ms.
    supervisorPass(state);
    supervisorPass(state);
    EXPECT_EQ(cvmRequests(), 1);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(lastSleep(), 16); // 300 s scaled
    // A real wait is needed, as the faked pauses do not move the clock on.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    supervisorPass(state); // ends the hold-off at its end
    EXPECT_EQ(cvmRequests(), 1);
    // The pass before only lifted the hold-off; this one asks again, gets CRS5003 once more and
    // starts a new one.
    supervisorPass(state);
    EXPECT_EQ(cvmRequests(), 2);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"3", "4", "3", "4"}));
}

TEST_F(SessionTest, NoNetworkSendsStatusTwoAndResetsTheModemAtTheFifthFailure)
{
    std::strcpy(deviceConfigContent[slot::NetworkType], "CELLULAR");
    addresses.clear();
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 4; ++pass)
        supervisorPass(state);
    // One good pass between the failures. DR2000 keeps it from connecting, so it sends 3 but no 1
    // and does not enter the drain loop.
    addresses = {{"ppp0", "198.51.100.1", "255.255.255.255", ""}};
    code = "DR2000";
    supervisorPass(state); // a passed pre-check does not clear the count
    addresses.clear();
    // The fifth failure, four before the good pass and this one. It resets the modem and sets the
    // count back to 0.
    supervisorPass(state);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(isPingAlive.load(), 0);
    EXPECT_NE(log.find("Reconnect Cellular Modem"), std::string::npos);
    EXPECT_NE(log.find("AT+CFUN=1,1 stModOutput REBOOT_LOG=\n"), std::string::npos);
    EXPECT_EQ(state.failedPreChecks, 0);
    // Repeated failures send 2 just once; it goes out again here because a 3 came in between.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"2", "3", "2"}));
    EXPECT_EQ(lastSleep(), 30000);
}

TEST_F(SessionTest, ShadowDesiredState)
{
    client.connect({});
    client.subscribe("$aws/things/S1_BRANVIK/shadow/update", mqtt::Qos::AtLeastOnce, shadowCallbackHandler);
    const std::string topic = "$aws/things/S1_BRANVIK/shadow/update";
    connectionStatus = AWS_CONNECTED;
    // A desired "connected" of true asks for nothing, even with a time-out beside it.
    client.deliver(topic, R"({"state":{"desired":{"connectTimeOut":10,"connected":true}}})");
    EXPECT_EQ(client.disconnectCalls(), 0);
    // "connected": false without connectTimeOut is ignored, since there would be no time after
    // which to connect again.
    client.deliver(topic, R"({"state":{"desired":{"connected":false}}})");
    EXPECT_EQ(client.disconnectCalls(), 0);
    EXPECT_EQ(connectionStatus.load(), AWS_CONNECTED);
    // Messages without state or without desired must not create the mode file.
    client.deliver(topic, R"({"nostate":{}})");
    client.deliver(topic, R"({"state":{"reported":{}}})");
    EXPECT_FALSE(std::filesystem::exists(path(paths::dataModesConfig)));
    // The mode may come as a string or as a number, and a missing duration is written as 0.
    client.deliver(topic, R"({"state":{"desired":{"mode":"3"}}})");
    EXPECT_EQ(readFile(path(paths::dataModesConfig)), "MODE_TYPE=3\nMODE_DURATION=0");
    client.deliver(topic, R"({"state":{"desired":{"mode":1234,"duration":"60"}}})");
    // Only the first three digits of 1234 are kept, in memory and in the file alike.
    EXPECT_EQ(modeType.load(), 123);
    EXPECT_EQ(readFile(path(paths::dataModesConfig)), "MODE_TYPE=123\nMODE_DURATION=60");
    // With both fields present the client disconnects, keeps the 10 as the waiting time and sends
    // status 0.
    client.deliver(topic, R"({"state":{"desired":{"connectTimeOut":10,"connected":false}}})");
    EXPECT_GE(client.disconnectCalls(), 1);
    EXPECT_EQ(disconnWaitTime.load(), 10);
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"0"}));
}

TEST_F(SessionTest, ConnectParametersAndNetworkReportTicks)
{
    // The broker host is read from this file, so it has to exist before the parameters are filled.
    writeFile(path("/opt/pellor/can_app/config/endpoint.dat"), "broker.example");
    mqtt::ConnectParams params;
    initAwsParam(params);
    EXPECT_EQ(params.host, "broker.example");
    EXPECT_EQ(params.port, 8883);
    EXPECT_EQ(params.clientId, "S1_BRANVIK");
    EXPECT_EQ(params.certificatePath, path("/opt/pellor/can_app/certs/cert.pem"));
    EXPECT_EQ(params.privateKeyPath, path("/opt/pellor/can_app/certs/privkey.pem"));
    EXPECT_EQ(params.rootCaPath, path("/opt/pellor/can_app/certs/cloudagent-rootCA.crt"));
    EXPECT_EQ(params.commandTimeoutMs, 20000u);
    EXPECT_EQ(params.tlsHandshakeTimeoutMs, 5000u);
    EXPECT_EQ(params.keepAliveSeconds, 60);
    EXPECT_TRUE(params.cleanSession && params.verifyServerName);

    // With "notConfigured" the report thread only warns, every 5 s.
    std::strcpy(deviceConfigContent[slot::DeviceId], "notConfigured");
    int ticks = 0;
    recorder().onSleep = [&ticks](long) {
        // The third pause stops the thread function, which would otherwise not return.
        if (++ticks == 3)
            threadExit = 1;
    };
    networkMessage();
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{5000, 5000, 5000}));
}

TEST_F(SessionTest, YieldThatFindsTheLinkGoneRunsTheDisconnectHandler)
{
    int passes = 0;
    recorder().onSleep = [&passes](long) {
        if (++passes == 2)
            threadExit = 1;
    };
    // A yield error that is not a lost link leaves the connection alone.
    ASSERT_EQ(initAwsConnection(mqtt::ConnectParams{}), 1);
    client.yieldResult = -1;
    yieldMessage();
    EXPECT_EQ(connectionStatus.load(), AWS_CONNECTED);

    // The first run ended by raising the flag, so flag and counter are reset for the second.
    threadExit = 0;
    passes = 0;
    client.yieldResult = mqtt::NETWORK_DISCONNECTED_ERROR;
    // Drops what connecting sent, leaving only the status of the disconnect handler. A single 0 is
    // expected, however often the loop runs.
    recorder().commands.clear();
    yieldMessage();
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    EXPECT_EQ(isHLConnected.load(), 0);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"0"}));
}

// Uses no fixture, so it waits on the real clock and has to clear threadExit itself, before and
// after.
TEST(AgentSleep, PausesEndAtTheStopRequest)
{
    threadExit = 0;
    EXPECT_TRUE(agentSleep(std::chrono::milliseconds(1)));
    std::thread stopper([] {
        // Gives the main thread time to enter the one-hour pause, so the request has to wake a
        // sleeper. If it came earlier, the pause would end at once and the test would still pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requestAgentStop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(agentSleep(std::chrono::hours(1)));
    stopper.join();
    // A wide limit, far below the hour, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    EXPECT_FALSE(agentSleep(std::chrono::hours(1))); // after the request every pause ends at once
    threadExit = 0;
}

} // namespace
