// The Paho MQTT layer against a real mosquitto with mutual TLS and the bench's test CA. Runs only
// inside the sandbox (tools/broker/run_mqtt_e2e.sh): it needs /etc/hosts to name the broker.
#include "broker_process.h"
#include "paho_peer.h"

#include "mqtt/paho_client.h"
#include "mqtt/paho_codes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using mqtt_e2e::BrokerProcess;
using mqtt_e2e::PahoPeer;

namespace {

// main returns 77 before any test when MQTT_E2E_DIR is unset, so getenv gives no null pointer
// here.
std::string dir()
{
    return std::getenv("MQTT_E2E_DIR");
}

std::string pki(const std::string& file)
{
    return dir() + "/pki/" + file;
}

// Port 8883 is the listener that accepts the device. The tests pass 8884 and 8885 for brokers with
// a wrong server certificate and 8886 for one that refuses the login.
mqtt::ConnectParams deviceParams(const std::string& clientId, uint16_t port = 8883)
{
    mqtt::ConnectParams params;
    params.host = "mqtt.bench.test";
    params.port = port;
    params.rootCaPath = pki("ca.crt");
    params.certificatePath = pki("client.crt");
    params.privateKeyPath = pki("client.key");
    params.clientId = clientId;
    return params;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// What the subscription handlers saw, and on which thread.
struct Delivery {
    std::string handler;
    std::string topic;
    std::string payload;
    // True if the byte just behind the payload is zero, as a reader that treats the payload as a C
    // string needs.
    bool nulTerminated;
    std::thread::id thread;
};

// Handlers append from whichever thread yields while the test thread waits on changed_, so
// deliveries_ is touched under mutex_ and handed out as a copy.
class Inbox {
public:
    mqtt::MessageHandler handler(const std::string& name)
    {
        // The handler keeps a pointer to this Inbox, so no yield may run once the Inbox is gone.
        // Tests with a YieldThread declare it after the Inbox, so it is joined first.
        return [this, name](std::string_view topic, std::string_view payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reads one byte past the end of the view, so the client's buffer has to be at least
            // one byte longer than the payload.
            deliveries_.push_back({name, std::string(topic), std::string(payload), payload.data()[payload.size()] == '\0',
                                   std::this_thread::get_id()});
            changed_.notify_all();
        };
    }
    std::vector<Delivery> waitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns at once if enough messages are already there. After a timeout the caller gets
        // whatever came, so it must check the size; a timeout of 0 ms simply takes a snapshot.
        changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
        return deliveries_;
    }
    // Until a message on topic has come (the last one a test sends).
    std::vector<Delivery> waitForTopic(const std::string& topic, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Looks at the newest delivery alone: a message on another topic arriving right behind the
        // awaited one would hide it, hence the rule that it is the last one sent.
        changed_.wait_for(lock, timeout, [&] { return !deliveries_.empty() && deliveries_.back().topic == topic; });
        return deliveries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

// The agent's receive thread: yields with a 100 ms budget until stopped.
class YieldThread {
public:
    explicit YieldThread(mqtt::Client& client)
        : thread_([this, &client] {
              while (!stop_)
                  client.yield(100);
          })
    {
    }
    ~YieldThread()
    {
        // The loop sees the flag after the running yield ends, so the join takes about one 100 ms
        // budget. The client has to outlive this object.
        stop_ = true;
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag immediately.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One broker serves the whole suite while each test gets a fresh client. The log therefore grows
// from test to test, and a check must use its own client id or start at an offset to avoid
// matching older lines.
class MqttLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { broker = new BrokerProcess(dir() + "/mosquitto.conf", dir() + "/broker.log"); }
    static void TearDownTestSuite()
    {
        delete broker;
        broker = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(broker->ready()) << broker->log(); }
    // Undoes a pause() that a test left behind, since the next test would otherwise meet a frozen
    // broker.
    void TearDown() override { broker->resume(); }

    static BrokerProcess* broker;
    std::unique_ptr<mqtt::Client> client = mqtt::makePahoClient();
};

BrokerProcess* MqttLayer::broker = nullptr;

TEST_F(MqttLayer, ConnectsAsTheSdkDidAndIgnoresProxyVariables)
{
    // The fixture builds its client before the body runs, so the variables must be gone before
    // init or connect is called.
    EXPECT_EQ(std::getenv("https_proxy"), nullptr); // main() set a dead proxy; the client removed it
    EXPECT_EQ(std::getenv("http_proxy"), nullptr);
    mqtt::ConnectParams params = deviceParams("bench-device-0001_BRANVIK");
    ASSERT_EQ(client->init(params), mqtt::SUCCESS);
    ASSERT_EQ(client->connect(params), mqtt::SUCCESS);
    // p2 = MQTT 3.1.1, c1 = clean session, k60 = keep-alive 60 s, and the SDK's user name.
    EXPECT_TRUE(broker->waitLog(" as bench-device-0001_BRANVIK (p2, c1, k60, u'?SDK=C&Version=3.0.1').\n", 2000))
        << broker->log();
    // The second connect is refused without harming the link: the disconnect after it still finds
    // a connection to close.
    EXPECT_EQ(client->connect(params), mqtt::NETWORK_ALREADY_CONNECTED_ERROR);
    EXPECT_EQ(client->disconnect(), mqtt::SUCCESS);
    // mosquitto writes this line when the client sent a DISCONNECT packet; a socket that merely
    // closes is logged in other words.
    EXPECT_TRUE(broker->waitLog("Client bench-device-0001_BRANVIK disconnected.\n", 2000)) << broker->log();
}

TEST_F(MqttLayer, EveryCallWithoutConnectionGives13)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never connected" : "after disconnect");
        EXPECT_EQ(client->publish("bench/t", "x", mqtt::Qos::AtLeastOnce, false), mqtt::NETWORK_DISCONNECTED_ERROR);
        EXPECT_EQ(client->subscribe("bench/#", mqtt::Qos::AtLeastOnce, nullptr), mqtt::NETWORK_DISCONNECTED_ERROR);
        EXPECT_EQ(client->yield(100), mqtt::NETWORK_DISCONNECTED_ERROR);
        EXPECT_EQ(client->disconnect(), mqtt::NETWORK_DISCONNECTED_ERROR);
        // Connecting and disconnecting at the end of round 0 gives round 1 a client that has had a
        // session, so both states run through the same four checks.
        ASSERT_EQ(client->connect(deviceParams("dev-not-connected")), mqtt::SUCCESS);
        ASSERT_EQ(client->disconnect(), mqtt::SUCCESS);
    }
}

TEST_F(MqttLayer, RefusesABrokerFromAnotherCaOrForAnotherHost)
{
    struct Case {
        const char* name;
        uint16_t port;
        bool verifyName;
        int expected;
    } cases[] = {
        {"certificate from the rogue CA (which the system store trusts)", 8884, true, mqtt::SSL_CONNECTION_ERROR},
        {"certificate for other.bench.test", 8885, true, mqtt::SSL_CONNECTION_ERROR},
        {"same, name check off: only the name was wrong", 8885, false, mqtt::SUCCESS},
    };
    // The last two cases use the same port and differ in verifyName alone, so the success of the
    // third proves that the second failed because of the host name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mqtt::ConnectParams params = deviceParams("dev-server-check", c.port);
        params.verifyServerName = c.verifyName;
        EXPECT_EQ(client->connect(params), c.expected);
        // Closes the link of the case that succeeded, as a further connect on it would give
        // NETWORK_ALREADY_CONNECTED_ERROR. The result is ignored because the refused cases have
        // nothing to close.
        client->disconnect();
    }
}

TEST_F(MqttLayer, MissingOrRefusedCredentialsGive12)
{
    struct Case {
        const char* name;
        std::string rootCa, certificate, key;
        // False where the files themselves are unusable: the client must then fail before it opens
        // a TCP connection. Both kinds return the same code, so the broker's log has to tell them
        // apart.
        bool reachesBroker;
    } cases[] = {
        {"cert.pem missing", pki("ca.crt"), dir() + "/certs/cert.pem", pki("client.key"), false},
        {"privkey.pem missing", pki("ca.crt"), pki("client.crt"), dir() + "/certs/privkey.pem", false},
        {"root CA missing", dir() + "/certs/cloudagent-rootCA.crt", pki("client.crt"), pki("client.key"), false},
        {"key of another certificate", pki("ca.crt"), pki("client.crt"), pki("rogue-client.key"), false},
        {"certificate file holds a key", pki("ca.crt"), pki("client.key"), pki("client.key"), false},
        {"broker refuses a certificate of the rogue CA", pki("ca.crt"), pki("rogue-client.crt"),
         pki("rogue-client.key"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mqtt::ConnectParams params = deviceParams("dev-credentials");
        params.rootCaPath = c.rootCa;
        params.certificatePath = c.certificate;
        params.privateKeyPath = c.key;
        // Byte offset of this case's first log line; without it, connections of earlier cases and
        // tests would match.
        size_t logBefore = broker->log().size();
        EXPECT_EQ(client->connect(params), mqtt::NETWORK_SSL_READ_ERROR);
        // The refusal is awaited for up to 2 s and ends the wait when it appears. The absence of a
        // connection can only be shown by letting the full 200 ms pass.
        if (c.reachesBroker)
            EXPECT_TRUE(broker->waitLog("certificate verify failed", 2000, logBefore)) << broker->log();
        else
            EXPECT_FALSE(broker->waitLog("New connection from", 200, logBefore)) << "no attempt with unusable files";
        EXPECT_EQ(client->publish("bench/t", "x", mqtt::Qos::AtLeastOnce, false), mqtt::NETWORK_DISCONNECTED_ERROR);
    }
}

TEST_F(MqttLayer, ConnackRefusalIsANegativeCodeNeverTheRetriedFour)
{
    // This listener has a password file without the device: mosquitto answers CONNACK 5.
    int rc = client->connect(deviceParams("dev-refused", 8886));
    // TLS is already up when this refusal comes, so it arrives as an MQTT answer and must not be
    // reported as one of the TLS errors.
    EXPECT_EQ(rc, mqtt::MQTT_CONNACK_NOT_AUTHORIZED_ERROR);
    EXPECT_TRUE(broker->waitLog("disconnected, not authorised", 2000)) << broker->log();
}

TEST_F(MqttLayer, Qos1RoundTripAndWildcardRoutingOnTheYieldThread)
{
    PahoPeer cloud(dir() + "/pki", "peer-cloud");
    ASSERT_TRUE(cloud.connected());
    // The peer subscribes before the device can publish: the messages are not retained, so a later
    // subscription would miss the echo.
    ASSERT_EQ(cloud.subscribe("bench/echo"), 0);
    ASSERT_EQ(client->connect(deviceParams("dev-routing")), mqtt::SUCCESS);
    Inbox inbox;
    ASSERT_EQ(client->subscribe("bench/+/shadow", mqtt::Qos::AtLeastOnce, inbox.handler("shadow")), mqtt::SUCCESS);
    mqtt::MessageHandler jobs = inbox.handler("jobs");
    // A handler that publishes: it would deadlock if handlers ran inside the client's lock.
    ASSERT_EQ(client->subscribe("bench/jobs/#",  mqtt::Qos::AtLeastOnce,
                                [&](std::string_view topic, std::string_view payload) {
                                    // Recorded first, then echoed: the inbox shows that the
                                    // handler ran, and the peer's copy shows that its publish got
                                    // out.
                                    jobs(topic, payload);
                                    client->publish("bench/echo", "handled", mqtt::Qos::AtLeastOnce, false);
                                }),
              mqtt::SUCCESS);
    auto start = std::chrono::steady_clock::now();
    // Called before the YieldThread exists, so the test thread is the only one yielding and the
    // measured time is that of this call.
    EXPECT_EQ(client->yield(100), mqtt::SUCCESS); // nothing comes: it returns after its budget
    EXPECT_LT(msSince(start), 1000);
    YieldThread yielder(*client);

    // The device gets its own message back through its bench/+/shadow subscription. This publish
    // returns after its PUBACK, so the broker has the shadow message before the peer sends the
    // job, which fixes the order of got[0] and got[1].
    EXPECT_EQ(client->publish("bench/dev1/shadow", "{\"state\":1}", mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
    EXPECT_EQ(cloud.publish("bench/jobs/job-7/get", "{\"job\":7}"), 0);
    std::vector<Delivery> got = inbox.waitFor(2, 5s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].handler, "shadow");
    EXPECT_EQ(got[0].topic, "bench/dev1/shadow");
    EXPECT_EQ(got[0].payload, "{\"state\":1}");
    EXPECT_EQ(got[1].handler, "jobs");
    EXPECT_EQ(got[1].topic, "bench/jobs/job-7/get");
    EXPECT_EQ(got[1].payload, "{\"job\":7}");
    for (const Delivery& d : got) {
        EXPECT_TRUE(d.nulTerminated);
        // The shadow message comes back while the test thread may still be inside publish; the
        // thread id proves that the handler was left to the yielding thread.
        EXPECT_EQ(d.thread, yielder.id());
    }
    std::vector<mqtt_e2e::PeerMessage> echoed = cloud.receive("bench/echo", 3000);
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].payload, "handled");
}

// A publish reads the socket itself while it waits for its PUBACK: a message that comes in
// meanwhile is kept, in order, for the next yield.
TEST_F(MqttLayer, MessagesReadWhileAPublishWaitsComeWithTheNextYield)
{
    PahoPeer cloud(dir() + "/pki", "peer-early");
    ASSERT_TRUE(cloud.connected());
    ASSERT_EQ(client->connect(deviceParams("dev-early")), mqtt::SUCCESS);
    // This test starts no YieldThread: the two messages must stay unread until the publish itself
    // reads the socket.
    Inbox inbox;
    ASSERT_EQ(client->subscribe("bench/early/#", mqtt::Qos::AtLeastOnce, inbox.handler("early")), mqtt::SUCCESS);
    EXPECT_EQ(cloud.publish("bench/early/1", "first"), 0);
    EXPECT_EQ(cloud.publish("bench/early/2", "second"), 0);
    std::this_thread::sleep_for(500ms); // both wait in the device's socket, ahead of the PUBACK
    EXPECT_EQ(client->publish("bench/early-out", "x", mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
    // Allows up to 20 yields of 100 ms, about 2 s, and stops as soon as both messages are in. One
    // yield need not deliver both.
    for (int n = 0; n < 20 && inbox.waitFor(2, 0ms).size() < 2; ++n)
        EXPECT_EQ(client->yield(100), mqtt::SUCCESS);
    std::vector<Delivery> got = inbox.waitFor(2, 0ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[1].payload, "second");
}

TEST_F(MqttLayer, DropsIncomingPacketsOf112640BytesOrMoreAndStaysUp)
{
    PahoPeer cloud(dir() + "/pki", "peer-big");
    ASSERT_TRUE(cloud.connected());
    ASSERT_EQ(client->connect(deviceParams("dev-big-in")), mqtt::SUCCESS);
    Inbox inbox;
    ASSERT_EQ(client->subscribe("bench/big/#", mqtt::Qos::AtLeastOnce, inbox.handler("big")), mqtt::SUCCESS);
    YieldThread yielder(*client);

    // QoS 1 packet: 1 + 3 length bytes + 2 + topic (11) + packet id 2 + payload.
    const std::string topic = "bench/big/a";
    // Here 1 + 3 + 2 + 11 + 2 = 19 bytes surround the payload. Three length bytes are right
    // because the remaining length, 112636 for a packet of 112640, lies between 16384 and 2097151.
    EXPECT_EQ(cloud.publish(topic, std::string(120000, 'x')), 0);
    EXPECT_EQ(cloud.publish(topic, std::string(112640 - 19, 'y')), 0); // exactly 112640: dropped
    EXPECT_EQ(cloud.publish(topic, std::string(112639 - 19, 'z')), 0); // one less: delivered
    EXPECT_EQ(cloud.publish("bench/big/end", "end"), 0);
    // The end message is sent last on the same link, so once it is in, a packet that was not
    // dropped would have been delivered before it. Two deliveries thus prove two drops.
    std::vector<Delivery> got = inbox.waitForTopic("bench/big/end", 5s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, std::string(112639 - 19, 'z'));
    EXPECT_EQ(got[1].payload, "end");
    EXPECT_EQ(client->publish("bench/after", "still up", mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
}

TEST_F(MqttLayer, RefusesOutgoingPacketsOver112640BytesWithoutSendingThem)
{
    PahoPeer cloud(dir() + "/pki", "peer-out");
    ASSERT_TRUE(cloud.connected());
    ASSERT_EQ(cloud.subscribe("bench/out/#"), 0);
    ASSERT_EQ(client->connect(deviceParams("dev-big-out")), mqtt::SUCCESS);
    const std::string topic = "bench/out/a"; // QoS 1 packet = 19 + payload bytes
    // The payload is 112622 bytes and the packet 112641, one over the limit. The next publish
    // makes exactly 112640, which still goes out, whereas an incoming packet of that size is
    // dropped.
    EXPECT_EQ(client->publish(topic, std::string(112640 - 19 + 1, 'n'), mqtt::Qos::AtLeastOnce, false),
              mqtt::MQTT_TX_BUFFER_TOO_SHORT_ERROR);
    EXPECT_EQ(client->publish(topic, std::string(112640 - 19, 'y'), mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
    EXPECT_EQ(client->publish("bench/out/end", "end", mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
    std::vector<mqtt_e2e::PeerMessage> got = cloud.receive("bench/out/end", 3000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload.size(), 112640u - 19);
    EXPECT_EQ(got[1].payload, "end");
    // mosquitto logs the payload size of a PUBLISH in this form, so the number would appear had
    // the packet been sent.
    EXPECT_EQ(broker->log().find("(112622 bytes)"), std::string::npos) << "the refused packet reached the broker";
}

TEST_F(MqttLayer, NoPubackWithinTheCommandTimeoutGives28)
{
    mqtt::ConnectParams params = deviceParams("dev-no-puback");
    params.commandTimeoutMs = 1000;
    ASSERT_EQ(client->connect(params), mqtt::SUCCESS);
    // Stopped after the connect, the broker leaves the TCP link open: the kernel still takes the
    // packet, but no PUBACK comes back.
    broker->pause();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->publish("bench/t", "lost ack", mqtt::Qos::AtLeastOnce, false), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    long long took = msSince(start);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 3000);
    broker->resume();
    // The link must survive the timeout, and the late PUBACK of the first message must not be
    // taken for that of this one.
    EXPECT_EQ(client->publish("bench/t", "next", mqtt::Qos::AtLeastOnce, false), mqtt::SUCCESS);
}

TEST_F(MqttLayer, NoSubackWithinTheTimeoutGives28)
{
    mqtt::ConnectParams params = deviceParams("dev-no-suback");
    params.commandTimeoutMs = 1000; // Paho waits at least 5 s for a SUBACK
    ASSERT_EQ(client->connect(params), mqtt::SUCCESS);
    broker->pause();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->subscribe("bench/#", mqtt::Qos::AtLeastOnce, nullptr), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    EXPECT_GE(msSince(start), 5000);
    // The broker runs again before the publish below, so the error there comes from the link the
    // client dropped and not from a silent broker.
    broker->resume();
    // Paho drops the link after a lost SUBACK; the session then reconnects.
    EXPECT_EQ(client->publish("bench/t", "x", mqtt::Qos::AtLeastOnce, false), mqtt::NETWORK_DISCONNECTED_ERROR);
}

} // namespace

// Exit code 77 is the usual sign for a skipped test. The environment is checked before GoogleTest
// starts because the suite's set-up already needs the folder.
int main(int argc, char** argv)
{
    if (std::getenv("GW_SANDBOX") == nullptr || std::getenv("MQTT_E2E_DIR") == nullptr) {
        std::puts("SKIP: runs only inside the sandbox, through tools/broker/run_mqtt_e2e.sh");
        return 77;
    }
    // A dead proxy: the client must reach the broker directly all the same.
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    // Both variables are set before any client exists, so the first test can see them removed.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
