/*
 * Plays the remote side of the tests through Paho's synchronous client. The constructor creates
 * the handle and connects with mutual TLS; publish and subscribe then use QoS 1, and receive polls
 * in the calling thread because no callback is set. The object owns the handle until its
 * destructor destroys it.
 */
#include "paho_peer.h"

#include <MQTTClient.h>

#include <chrono>
#include <cstring>

namespace mqtt_e2e {

PahoPeer::PahoPeer(const std::string& pkiDir, const std::string& clientId)
{
    if (MQTTClient_create(&client_, "ssl://mqtt.bench.test:8883", clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                          nullptr) != MQTTCLIENT_SUCCESS)
        return;
    // These strings must live until MQTTClient_connect returns, since the options hold bare
    // pointers into them.
    std::string ca = pkiDir + "/ca.crt", cert = pkiDir + "/client.crt", key = pkiDir + "/client.key";
    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
    ssl.trustStore = ca.c_str();
    ssl.keyStore = cert.c_str();
    ssl.privateKey = key.c_str();
    ssl.verify = 1;
    // Leaves the bench CA as the sole trust anchor; the system's certificates would count
    // otherwise.
    ssl.disableDefaultTrustStore = 1;
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.cleansession = 1;
    options.connectTimeout = 5;
    options.ssl = &ssl;
    options.httpsProxy = nullptr;
    connected_ = MQTTClient_connect(client_, &options) == MQTTCLIENT_SUCCESS;
}

PahoPeer::~PahoPeer()
{
    if (client_ == nullptr)
        return;
    if (connected_)
        MQTTClient_disconnect(client_, 0);
    MQTTClient_destroy(&client_);
}

int PahoPeer::subscribe(const std::string& filter)
{
    return MQTTClient_subscribe(client_, filter.c_str(), 1);
}

int PahoPeer::publish(const std::string& topic, const std::string& payload)
{
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    MQTTClient_deliveryToken token = 0;
    int rc = MQTTClient_publishMessage(client_, topic.c_str(), &message, &token);
    // A successful publishMessage has merely accepted the message; the PUBACK is awaited here for
    // up to 5 s.
    return rc != MQTTCLIENT_SUCCESS ? rc : MQTTClient_waitForCompletion(client_, token, 5000);
}

std::vector<PeerMessage> PahoPeer::receive(const std::string& lastTopic, int timeoutMs)
{
    std::vector<PeerMessage> messages;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((messages.empty() || messages.back().topic != lastTopic) && std::chrono::steady_clock::now() < deadline) {
        char* topic = nullptr;
        int topicLength = 0;
        MQTTClient_message* message = nullptr;
        // Short waits let the loop recheck its deadline. On a timeout message stays null and the
        // loop goes on.
        MQTTClient_receive(client_, &topic, &topicLength, &message, 100);
        if (message != nullptr) {
            // The payload has no terminator, so its length must be passed along.
            messages.push_back({topic, std::string(static_cast<char*>(message->payload),
                                                   static_cast<size_t>(message->payloadlen))});
            MQTTClient_freeMessage(&message);
        }
        if (topic != nullptr)
            MQTTClient_free(topic);
    }
    return messages;
}

} // namespace mqtt_e2e
