/*
 * Checks how results of the Paho client are translated into the agent's own codes, and how packet
 * sizes are judged against the buffers. The functions are called directly with plain values, so no
 * broker or connection takes part. Because Paho reports many failures with the same -1, the
 * translations also take what is known about the handshake, the time limit and the link.
 */
#include "mqtt/paho_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mqtt::TlsOutcome;

// The outcome of our own handshake after Paho's -1 decides; no library text is read.
TEST(PahoCodes, ConnectFailuresTellWhoRefusedWhom)
{
    // One row for each combination. With pahoRc -1 the pair tls and timedOut decides: Accepted
    // without a time-out means that the link was closed, Accepted with one means that the CONNACK
    // never came. Positive values are CONNACK return codes and are translated one by one, with
    // everything beyond 5 as unknown.
    struct Case {
        const char* name;
        int pahoRc;
        TlsOutcome tls;
        bool timedOut;
        int expected;
    } cases[] = {
        {"connected", 0, TlsOutcome::Accepted, false, mqtt::SUCCESS},
        {"broker certificate not trusted or for another host", -1, TlsOutcome::BrokerRefused, false,
         mqtt::SSL_CONNECTION_ERROR},
        {"broker refused our certificate", -1, TlsOutcome::DeviceRefused, false, mqtt::NETWORK_SSL_READ_ERROR},
        {"TLS accepted, link closed before the CONNACK", -1, TlsOutcome::Accepted, false,
         mqtt::NETWORK_SSL_READ_ERROR},
        {"no CONNACK in time", -1, TlsOutcome::Accepted, true, mqtt::MQTT_CONNECT_TIMEOUT_ERROR},
        {"handshake not finished in time", -1, TlsOutcome::HandshakeTimedOut, true,
         mqtt::NETWORK_SSL_CONNECT_TIMEOUT_ERROR},
        {"handshake broken off", -1, TlsOutcome::HandshakeBroken, false, mqtt::SSL_CONNECTION_ERROR},
        {"no TCP connection", -1, TlsOutcome::NoConnection, false, mqtt::NETWORK_ERR_NET_CONNECT_FAILED},
        {"no TCP connection in time", -1, TlsOutcome::NoConnection, true, mqtt::NETWORK_SSL_CONNECT_TIMEOUT_ERROR},
        {"CONNACK 1", 1, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_UNACCEPTABLE_PROTOCOL_VERSION_ERROR},
        {"CONNACK 2", 2, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_IDENTIFIER_REJECTED_ERROR},
        {"CONNACK 3", 3, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_SERVER_UNAVAILABLE_ERROR},
        {"CONNACK 4 is not the retried 4", 4, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_BAD_USERDATA_ERROR},
        {"CONNACK 5", 5, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_NOT_AUTHORIZED_ERROR},
        {"CONNACK beyond 5", 6, TlsOutcome::Accepted, false, mqtt::MQTT_CONNACK_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        int code = mqtt::connectResult(c.pahoRc, c.tls, c.timedOut);
        EXPECT_EQ(code, c.expected) << c.name;
        // Paho's own refusals are positive, so passing one through unchanged would break callers
        // that recognise an error by its sign.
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
    // Here -1 comes from waiting for the delivery and is read as a time-out, unlike the general
    // failures of the call that starts a publish.
    EXPECT_EQ(mqtt::completionResult(0), mqtt::SUCCESS);
    EXPECT_EQ(mqtt::completionResult(-1), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    EXPECT_EQ(mqtt::completionResult(-3), mqtt::NETWORK_DISCONNECTED_ERROR);

    // The arguments are the return code, the granted QoS, whether time ran out and whether the
    // link is still up. 0x80 in place of a QoS is the broker's refusal, so it fails even when the
    // call itself returned 0.
    EXPECT_EQ(mqtt::subscribeResult(0, 1, false, true), mqtt::SUCCESS);
    EXPECT_EQ(mqtt::subscribeResult(0, 0, false, true), mqtt::SUCCESS); // granted lower QoS
    EXPECT_EQ(mqtt::subscribeResult(0, 0x80, false, true), mqtt::FAILURE);
    EXPECT_EQ(mqtt::subscribeResult(0x80, 0x80, false, true), mqtt::FAILURE);
    // Time-out is looked at before the link: with both against it, the result is the time-out.
    // Only a -1 with neither explanation becomes the general FAILURE.
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, true, false), mqtt::MQTT_REQUEST_TIMEOUT_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, false, false), mqtt::NETWORK_DISCONNECTED_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-3, 1, false, true), mqtt::NETWORK_DISCONNECTED_ERROR);
    EXPECT_EQ(mqtt::subscribeResult(-1, 1, false, true), mqtt::FAILURE);
}

TEST(PahoCodes, PacketLimitsOfThe112640ByteBuffers)
{
    // The 19 bytes are 1 for the packet type, 3 for the remaining length, 2 for the topic length,
    // 11 for the topic and 2 for the packet id. The remaining length takes 3 bytes from 16384
    // upwards.
    const std::string topic = "bench/out/a"; // 11 bytes: a QoS 1 packet is 19 + payload bytes
    auto payload = [](size_t bytes) { return std::string(bytes, 'p'); };
    EXPECT_FALSE(mqtt::outgoingTooLong(topic, payload(112640 - 19), 1));
    EXPECT_TRUE(mqtt::outgoingTooLong(topic, payload(112640 - 19 + 1), 1));
    EXPECT_FALSE(mqtt::outgoingTooLong(topic, payload(112640 - 17), 0)); // no packet id at QoS 0
    EXPECT_TRUE(mqtt::outgoingTooLong(topic, payload(112640 - 16), 0));
    // Incoming packets have one byte less: 112639 in total still fits and 112640 is too long,
    // whereas an outgoing packet may fill all 112640.
    EXPECT_FALSE(mqtt::incomingTooLong(topic, payload(112639 - 19), 1));
    EXPECT_TRUE(mqtt::incomingTooLong(topic, payload(112640 - 19), 1));
    EXPECT_TRUE(mqtt::incomingTooLong(topic, payload(112640 - 17), 0));
    EXPECT_FALSE(mqtt::incomingTooLong(topic, payload(112639 - 17), 0));
    EXPECT_FALSE(mqtt::outgoingTooLong("t", "", 1));
}

} // namespace
