// The other side of the tests: a plain Paho client (the cloud, or another device) on the broker.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mqtt_e2e {

struct PeerMessage {
    std::string topic;
    std::string payload;
};

class PahoPeer {
public:
    // Connects with the bench's device certificate; connected() tells whether that worked.
    PahoPeer(const std::string& pkiDir, const std::string& clientId);
    ~PahoPeer();
    PahoPeer(const PahoPeer&) = delete;
    PahoPeer& operator=(const PahoPeer&) = delete;

    bool connected() const { return connected_; }
    int subscribe(const std::string& filter);
    int publish(const std::string& topic, const std::string& payload);  // QoS 1, waits for the PUBACK
    // Collects messages for up to timeoutMs, or until one on lastTopic has come.
    std::vector<PeerMessage> receive(const std::string& lastTopic, int timeoutMs);

private:
    void* client_ = nullptr;
    bool connected_ = false;
};

} // namespace mqtt_e2e
