/*
 * Answers the Client calls from preset results and keeps its records under one mutex. A test sets
 * the result fields or scripts publish codes, lets the code under test make its calls, then reads
 * back copies of what was recorded. deliver plays the broker's part and runs a stored handler on
 * the calling thread.
 */
#include "mqtt/fake_client.h"

namespace mqtt {

int FakeClient::init(const ConnectParams&)
{
    return SUCCESS;
}

int FakeClient::connect(const ConnectParams&)
{
    return connectResult;
}

int FakeClient::subscribe(const std::string& topicFilter, Qos, MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscribeResult == SUCCESS)
        handlers_.emplace_back(topicFilter, std::move(handler));
    return subscribeResult;
}

int FakeClient::publish(const std::string& topic, std::string_view payload, Qos qos, bool retained)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++attempts_;
    // The attempt is already counted, but an oversized packet is refused before the script is
    // looked at and uses up no scripted code.
    if (publishPacketLength(topic, payload) > maxPacketBytes)
        return MQTT_TX_BUFFER_TOO_SHORT_ERROR;
    int code = SUCCESS;
    // With {-28, 0} scripted, the first attempt returns -28 and records nothing; the second and
    // later ones succeed and are recorded.
    if (!publishScript_.empty()) {
        code = publishScript_.front();
        publishScript_.pop_front();
    }
    if (code == SUCCESS)
        published_.push_back({topic, std::string(payload), qos, retained});
    return code;
}

int FakeClient::yield(uint32_t)
{
    return yieldResult;
}

int FakeClient::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++disconnects_;
    return SUCCESS;
}

void FakeClient::scriptPublishResults(std::vector<int> codes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    publishScript_.assign(codes.begin(), codes.end());
}

std::vector<PublishedMessage> FakeClient::published() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

int FakeClient::publishAttempts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
}

int FakeClient::disconnectCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return disconnects_;
}

std::vector<std::string> FakeClient::subscriptions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> filters;
    for (const auto& entry : handlers_)
        filters.push_back(entry.first);
    return filters;
}

void FakeClient::deliver(const std::string& topic, const std::string& payload)
{
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : handlers_) {
            const std::string& filter = entry.first;
            // A trailing # is cut off and the rest compared as a prefix: "a/#" matches "a/b" but
            // not "a".
            bool wildcard = !filter.empty() && filter.back() == '#';
            std::string prefix = wildcard ? filter.substr(0, filter.size() - 1) : filter;
            if (wildcard ? topic.compare(0, prefix.size(), prefix) == 0 : topic == filter) {
                handler = entry.second;
                break;
            }
        }
    }
    // Called on a copy after the lock is released, since a handler that publishes would lock the
    // non-recursive mutex again.
    if (handler)
        handler(topic, payload);
}

} // namespace mqtt
