// The agent's MQTT layer: one client behind a small interface, so the vendor client and
// the test fake are interchangeable. Results are the client library's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mqtt {

// Codes of the client library that the agent acts on.
enum Result : int {
    SUCCESS = 0,
    NETWORK_ATTEMPTING_RECONNECT = 4,
    NETWORK_SSL_READ_ERROR = -12,
    NETWORK_DISCONNECTED_ERROR = -13,
    MQTT_REQUEST_TIMEOUT_ERROR = -28,
    MQTT_CLIENT_NOT_IDLE_ERROR = -30,
    MQTT_TX_BUFFER_TOO_SHORT_ERROR = -33,
    MUTEX_LOCK_ERROR = -47,
};

// Send and receive buffers of the client: a longer packet is refused on send.
constexpr size_t maxPacketBytes = 112640;

enum class Qos : uint8_t { AtMostOnce = 0, AtLeastOnce = 1 };

struct ConnectParams {
    std::string host;
    uint16_t port = 8883;
    std::string rootCaPath;
    std::string certificatePath;
    std::string privateKeyPath;
    std::string clientId;
    uint32_t commandTimeoutMs = 20000;
    uint32_t tlsHandshakeTimeoutMs = 5000;
    uint32_t packetTimeoutMs = 2000;
    uint16_t keepAliveSeconds = 60;
    bool cleanSession = true;
    bool verifyServerName = true;
};

// Runs on the thread that calls yield; must not throw.
using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;

class Client {
public:
    virtual ~Client() = default;
    virtual int init(const ConnectParams& params) = 0;
    virtual int connect(const ConnectParams& params) = 0;
    virtual int subscribe(const std::string& topicFilter, Qos qos, MessageHandler handler) = 0;
    virtual int publish(const std::string& topic, std::string_view payload, Qos qos, bool retained) = 0;
    virtual int yield(uint32_t timeoutMs) = 0;
    virtual int disconnect() = 0;
};

// The one client of the process; nullptr until one is installed.
Client* client();
void setClient(Client* instance);

// Bytes of an MQTT 3.1.1 PUBLISH packet with a packet id (QoS 1).
size_t publishPacketLength(std::string_view topic, std::string_view payload);

} // namespace mqtt
