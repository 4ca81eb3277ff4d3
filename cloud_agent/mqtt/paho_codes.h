// How Paho's results become the client library's codes that the agent knows, and the packet-size
// rules of the library's 112640-byte buffers. Pure functions, so they are tested without a broker.
#pragma once

#include "mqtt/mqtt_client.h"
#include "mqtt/tls_probe.h"

#include <cstddef>
#include <string_view>

namespace mqtt {

// Further codes of the client library that this layer returns; none of them is retried.
inline constexpr int FAILURE = -1;
inline constexpr int NULL_VALUE_ERROR = -2;
inline constexpr int SSL_CONNECTION_ERROR = -4;
inline constexpr int NETWORK_SSL_CONNECT_TIMEOUT_ERROR = -6;
inline constexpr int NETWORK_ALREADY_CONNECTED_ERROR = -15;
inline constexpr int NETWORK_ERR_NET_CONNECT_FAILED = -24;
inline constexpr int MQTT_CONNECT_TIMEOUT_ERROR = -27;
inline constexpr int MQTT_MAX_SUBSCRIPTIONS_REACHED_ERROR = -34;
inline constexpr int MQTT_CONNACK_UNKNOWN_ERROR = -36;
inline constexpr int MQTT_CONNACK_UNACCEPTABLE_PROTOCOL_VERSION_ERROR = -37;
inline constexpr int MQTT_CONNACK_IDENTIFIER_REJECTED_ERROR = -38;
inline constexpr int MQTT_CONNACK_SERVER_UNAVAILABLE_ERROR = -39;
inline constexpr int MQTT_CONNACK_BAD_USERDATA_ERROR = -40;
inline constexpr int MQTT_CONNACK_NOT_AUTHORIZED_ERROR = -41;

// Subscription-handler slots of the client.
constexpr size_t maxSubscriptions = 5;

// The code for a finished MQTTClient_connect: pahoRc is its result (0, -1, or a CONNACK refusal
// 1..5), tls what a handshake of our own found after a failure (probeTls), timedOut whether the
// whole connect time-out was used up.
int connectResult(int pahoRc, TlsOutcome tls, bool timedOut);

// The code for MQTTClient_publishMessage / MQTTClient_waitForCompletion results.
int publishResult(int pahoRc);
int completionResult(int pahoRc);

// The code for MQTTClient_subscribeMany with one filter: grantedQos is the broker's answer,
// 0x80 when it refused; connected tells whether the link survived the call.
int subscribeResult(int pahoRc, int grantedQos, bool timedOut, bool connected);

// A PUBLISH packet that the library's send buffer refuses (-33) / its receive buffer drops.
bool outgoingTooLong(std::string_view topic, std::string_view payload, int qos);
bool incomingTooLong(std::string_view topic, std::string_view payload, int qos);

} // namespace mqtt
