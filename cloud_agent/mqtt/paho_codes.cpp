#include "mqtt/paho_codes.h"

#include <MQTTClient.h>

namespace mqtt {
namespace {

// A QoS 0 packet has no packet id. Near the limit the length field has 3 bytes either way, so
// taking 2 bytes off keeps the comparison exact.
size_t packetBytes(std::string_view topic, std::string_view payload, int qos)
{
    return publishPacketLength(topic, payload) - (qos > 0 ? 0 : 2);
}

} // namespace

int connectResult(int pahoRc, TlsOutcome tls, bool timedOut)
{
    switch (pahoRc) {
    case MQTTCLIENT_SUCCESS:
        return SUCCESS;
    // CONNACK refusals: Paho passes the return code through; 4 must not look like the retried 4.
    case 1:
        return MQTT_CONNACK_UNACCEPTABLE_PROTOCOL_VERSION_ERROR;
    case 2:
        return MQTT_CONNACK_IDENTIFIER_REJECTED_ERROR;
    case 3:
        return MQTT_CONNACK_SERVER_UNAVAILABLE_ERROR;
    case 4:
        return MQTT_CONNACK_BAD_USERDATA_ERROR;
    case 5:
        return MQTT_CONNACK_NOT_AUTHORIZED_ERROR;
    default:
        break;
    }
    if (pahoRc > 0)
        return MQTT_CONNACK_UNKNOWN_ERROR;
    switch (tls) {
    case TlsOutcome::BrokerRefused:
        return SSL_CONNECTION_ERROR;
    case TlsOutcome::DeviceRefused:
        return NETWORK_SSL_READ_ERROR;
    case TlsOutcome::Accepted:
        // The TLS session stood, yet no CONNACK came: in time, or the broker closed the link
        // (AWS does so for a certificate it does not accept).
        return timedOut ? MQTT_CONNECT_TIMEOUT_ERROR : NETWORK_SSL_READ_ERROR;
    case TlsOutcome::HandshakeTimedOut:
        return NETWORK_SSL_CONNECT_TIMEOUT_ERROR;
    case TlsOutcome::HandshakeBroken:
        return timedOut ? NETWORK_SSL_CONNECT_TIMEOUT_ERROR : SSL_CONNECTION_ERROR;
    case TlsOutcome::NoConnection:
    default:
        return timedOut ? NETWORK_SSL_CONNECT_TIMEOUT_ERROR : NETWORK_ERR_NET_CONNECT_FAILED;
    }
}

int publishResult(int pahoRc)
{
    switch (pahoRc) {
    case MQTTCLIENT_SUCCESS:
        return SUCCESS;
    case MQTTCLIENT_DISCONNECTED:
        return NETWORK_DISCONNECTED_ERROR;
    case MQTTCLIENT_MAX_MESSAGES_INFLIGHT:
        return MQTT_CLIENT_NOT_IDLE_ERROR;
    default:
        return FAILURE;
    }
}

int completionResult(int pahoRc)
{
    switch (pahoRc) {
    case MQTTCLIENT_SUCCESS:
        return SUCCESS;
    case MQTTCLIENT_DISCONNECTED:
        return NETWORK_DISCONNECTED_ERROR;
    default: // the time-out ran out before the PUBACK
        return MQTT_REQUEST_TIMEOUT_ERROR;
    }
}

int subscribeResult(int pahoRc, int grantedQos, bool timedOut, bool connected)
{
    if (pahoRc == MQTTCLIENT_SUCCESS)
        return grantedQos == MQTT_BAD_SUBSCRIBE ? FAILURE : SUCCESS;
    if (pahoRc == MQTT_BAD_SUBSCRIBE)
        return FAILURE;
    // Paho closes the link when no SUBACK comes in time, so the time-out is told by the clock.
    if (timedOut)
        return MQTT_REQUEST_TIMEOUT_ERROR;
    if (pahoRc == MQTTCLIENT_DISCONNECTED || !connected)
        return NETWORK_DISCONNECTED_ERROR;
    return FAILURE;
}

bool outgoingTooLong(std::string_view topic, std::string_view payload, int qos)
{
    return packetBytes(topic, payload, qos) > maxPacketBytes;
}

bool incomingTooLong(std::string_view topic, std::string_view payload, int qos)
{
    return packetBytes(topic, payload, qos) >= maxPacketBytes;
}

} // namespace mqtt
