#include "mqtt/paho_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mqtt::TlsTrace;

TlsTrace traceOf(std::initializer_list<const char*> lines)
{
    TlsTrace trace;
    for (const char* line : lines)
        mqtt::noteTlsLine(trace, line);
    return trace;
}

// Lines as Paho 1.3 and OpenSSL 3 write them in the cases the end-to-end tests provoke.
const char* started = "20261218 233856.187 SSL handshake started write:unknown:unknown";
const char* done = "20261218 233856.419 SSL handshake done write:unknown:unknown";
const char* weAlert = "20261218 233856.187 SSL alert write:fatal:unknown CA";
const char* verifyFailed = "C00D9214FB7F0000:error:0A000086:SSL routines:tls_post_process_server_certificate:"
                           "certificate verify failed:../ssl/statem/statem_clnt.c:1889:";
const char* hostFailed = "20261218 233856.302 X509_check_host for hostname mqtt.bench.test failed, rc 0";
const char* hostOk = "20261218 233856.419 peername from X509_check_host is mqtt.bench.test";
const char* peerAlert = "20261218 233856.419 SSL alert read:fatal:bad certificate";

TEST(PahoCodes, ConnectFailuresTellWhoRefusedWhom)
{
    struct Case {
        const char* name;
        int pahoRc;
        TlsTrace trace;
        bool timedOut;
        int expected;
    } cases[] = {
        {"connected", 0, traceOf({started, done, hostOk}), false, mqtt::SUCCESS},
        {"broker certificate not trusted", -1, traceOf({started, weAlert, verifyFailed}), false,
         mqtt::SSL_CONNECTION_ERROR},
        {"broker certificate for another host", -1, traceOf({started, done, hostFailed}), false,
         mqtt::SSL_CONNECTION_ERROR},
        {"broker refused our certificate after the handshake", -1, traceOf({started, done, hostOk}), false,
         mqtt::NETWORK_SSL_READ_ERROR},
        {"broker refused our certificate in the handshake", -1, traceOf({started, peerAlert}), false,
         mqtt::NETWORK_SSL_READ_ERROR},
        {"no CONNACK in time", -1, traceOf({started, done, hostOk}), true, mqtt::MQTT_CONNECT_TIMEOUT_ERROR},
        {"handshake not finished in time", -1, traceOf({started}), true, mqtt::NETWORK_SSL_CONNECT_TIMEOUT_ERROR},
        {"handshake broken off", -1, traceOf({started}), false, mqtt::SSL_CONNECTION_ERROR},
        {"no TCP connection", -1, TlsTrace{}, false, mqtt::NETWORK_ERR_NET_CONNECT_FAILED},
        {"CONNACK 1", 1, TlsTrace{}, false, mqtt::MQTT_CONNACK_UNACCEPTABLE_PROTOCOL_VERSION_ERROR},
        {"CONNACK 2", 2, TlsTrace{}, false, mqtt::MQTT_CONNACK_IDENTIFIER_REJECTED_ERROR},
        {"CONNACK 3", 3, TlsTrace{}, false, mqtt::MQTT_CONNACK_SERVER_UNAVAILABLE_ERROR},
        {"CONNACK 4 is not the retried 4", 4, TlsTrace{}, false, mqtt::MQTT_CONNACK_BAD_USERDATA_ERROR},
        {"CONNACK 5", 5, TlsTrace{}, false, mqtt::MQTT_CONNACK_NOT_AUTHORIZED_ERROR},
        {"CONNACK beyond 5", 6, TlsTrace{}, false, mqtt::MQTT_CONNACK_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        int code = mqtt::connectResult(c.pahoRc, c.trace, c.timedOut);
        EXPECT_EQ(code, c.expected) << c.name;
        if (c.pahoRc != 0) {
            EXPECT_LT(code, 0) << c.name;
        }
    }
}

TEST(PahoCodes, PublishAndSubscribeResults)
{
    EXPECT_EQ(mqtt::publishResult(0), mqtt::SUCCESS);
    EXPECT_EQ(mqtt::publishResult(-3), mqtt::NETWORK_DISCONNECTED_ERROR);
    EXPECT_EQ(mqtt::publishResult(-4), mqtt::MQTT_CLIENT_NOT_IDLE_ERROR); // in-flight window full: retried
    EXPECT_EQ(mqtt::publishResult(-5), mqtt::FAILURE);
    EXPECT_EQ(mqtt::completionResult(0), mqtt::SUCCESS);
    EXPECT_EQ(mqtt::completionResult(-1), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    EXPECT_EQ(mqtt::completionResult(-3), mqtt::NETWORK_DISCONNECTED_ERROR);

    EXPECT_EQ(mqtt::subscribeResult(0, 1, false, true), mqtt::SUCCESS);
    EXPECT_EQ(mqtt::subscribeResult(0, 0, false, true), mqtt::SUCCESS); // granted lower QoS
    EXPECT_EQ(mqtt::subscribeResult(0, 0x80, false, true), mqtt::FAILURE);
    EXPECT_EQ(mqtt::subscribeResult(0x80, 0x80, false, true), mqtt::FAILURE);
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, true, false), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, false, false), mqtt::NETWORK_DISCONNECTED_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-3, 1, false, true), mqtt::NETWORK_DISCONNECTED_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, false, true), mqtt::FAILURE);
}

TEST(PahoCodes, PacketLimitsOfThe112640ByteBuffers)
{
    const std::string topic = "bench/out/a"; // 11 bytes: a QoS 1 packet is 19 + payload bytes
    auto payload = [](size_t bytes) { return std::string(bytes, 'p'); };
    EXPECT_FALSE(mqtt::outgoingTooLong(topic, payload(112640 - 19), 1));
    EXPECT_TRUE(mqtt::outgoingTooLong(topic, payload(112640 - 19 + 1), 1));
    EXPECT_FALSE(mqtt::outgoingTooLong(topic, payload(112640 - 17), 0)); // no packet id at QoS 0
    EXPECT_TRUE(mqtt::outgoingTooLong(topic, payload(112640 - 16), 0));
    EXPECT_FALSE(mqtt::incomingTooLong(topic, payload(112639 - 19), 1));
    EXPECT_TRUE(mqtt::incomingTooLong(topic, payload(112640 - 19), 1));
    EXPECT_TRUE(mqtt::incomingTooLong(topic, payload(112640 - 17), 0));
    EXPECT_FALSE(mqtt::incomingTooLong(topic, payload(112639 - 17), 0));
    EXPECT_FALSE(mqtt::outgoingTooLong("t", "", 1));
}

} // namespace
