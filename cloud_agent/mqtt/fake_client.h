// In-memory MQTT client for tests: records what is sent and answers with scripted codes.
#pragma once

#include "mqtt/mqtt_client.h"

#include <deque>
#include <mutex>
#include <vector>

namespace mqtt {

struct PublishedMessage {
    std::string topic;
    std::string payload;
    Qos qos;
    bool retained;
};

class FakeClient : public Client {
public:
    int init(const ConnectParams& params) override;
    int connect(const ConnectParams& params) override;
    int subscribe(const std::string& topicFilter, Qos qos, MessageHandler handler) override;
    int publish(const std::string& topic, std::string_view payload, Qos qos, bool retained) override;
    int yield(uint32_t timeoutMs) override;
    int disconnect() override;

    // Codes for the next publish attempts, in order; SUCCESS once they run out.
    void scriptPublishResults(std::vector<int> codes);
    // Attempts that succeeded, and the number of all attempts.
    std::vector<PublishedMessage> published() const;
    int publishAttempts() const;
    int disconnectCalls() const;
    std::vector<std::string> subscriptions() const;
    // Delivers a message to the handler of the first matching subscription filter.
    void deliver(const std::string& topic, const std::string& payload);

    int connectResult = SUCCESS;
    int subscribeResult = SUCCESS;
    int yieldResult = SUCCESS;

private:
    mutable std::mutex mutex_;
    std::deque<int> publishScript_;
    std::vector<PublishedMessage> published_;
    std::vector<std::pair<std::string, MessageHandler>> handlers_;
    int attempts_ = 0;
    int disconnects_ = 0;
};

} // namespace mqtt
