#include "publishSubscribe/publish_ack.h"

#include "log.h"
#include "mqtt/mqtt_client.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/pub_semaphore.h"
#include "publishSubscribe/topic_routing.h"
#include "read_fryer_conf/config_lines.h"

#include <chrono>
#include <cstring>
#include <string_view>

using namespace std::chrono_literals;

namespace {

constexpr size_t topicSize = 128;
char topicName[topicSize]; // used only under the semaphore

// False when the stop request came before the semaphore could be taken.
bool takeSemaphore()
{
    // A failing wait that no signal explains is tried again after a pause, never in a spin.
    while (sem_Pub_Lock() != 0) {
        if (!agentSleep(1s))
            return false;
    }
    return true;
}

void releaseSemaphore()
{
    while (sem_Pub_UnLock() != 0) {
        if (!agentSleep(1s))
            return;
    }
}

// Builds the topic of one attempt; false when the text is not to be published at all.
// The OQS version decision and the update-report mapping are taken once per publication, so a
// retry can neither suppress the text nor count the report twice.
bool buildTopic(const char* text, int kind, const char* callerTopic, bool firstAttempt, bool& publishShadow,
                char (&mapped)[50])
{
    switch (kind) {
    case TOPIC_EVENT: {
        LOG_INFO("TOPIC_EVENT ");
        char eventName[50] = {};
        getJsonObjectValue(text, "event", eventName, sizeof eventName);
        if (firstAttempt)
            matchCanAndAwsEvents(text, mapped, sizeof mapped);
        if (mapped[0] != '\0')
            copyValue(eventName, sizeof eventName, mapped);
        char subTopic[50] = {};
        getSubTopic(eventName, subTopic, sizeof subTopic);
        std::string topic = std::string(deviceConfigContent[slot::PublishTopic]) + subTopic;
        copyValue(topicName, sizeof topicName, topic.c_str());
        return true;
    }
    case TOPIC_SHADOWUPDATE:
        LOG_INFO("TOPIC_SHADOWUPDATE");
        copyValue(topicName, sizeof topicName, deviceConfigContent[slot::ShadowTopic]);
        if (firstAttempt)
            publishShadow = processOQSSWVersionMessage(text) == 1;
        return publishShadow;
    default:
        LOG_INFO("JOBS TOPIC ");
        copyValue(topicName, sizeof topicName, callerTopic != nullptr ? callerTopic : "");
        return true;
    }
}

int attemptPublish(std::string_view payload)
{
    mqtt::Client* client = mqtt::client();
    if (client == nullptr)
        return mqtt::NETWORK_DISCONNECTED_ERROR;
    return client->publish(topicName, payload, mqtt::Qos::AtLeastOnce, false);
}

} // namespace

bool isRetriedPublishCode(int code)
{
    return code == mqtt::MUTEX_LOCK_ERROR || code == mqtt::MQTT_CLIENT_NOT_IDLE_ERROR
           || code == mqtt::MQTT_REQUEST_TIMEOUT_ERROR || code == mqtt::NETWORK_ATTEMPTING_RECONNECT;
}

int publishAck(const char* text, int kind, const char* topic)
{
    if (!takeSemaphore())
        return -1;
    int result = -1;
    if (connectionStatus.load() == AWS_CONNECTED && text != nullptr) {
        std::string_view payload(text, std::strlen(text));
        bool publishShadow = true;
        char mapped[50] = {};
        for (int attempt = 1;; ++attempt) {
            if (!buildTopic(text, kind, topic, attempt == 1, publishShadow, mapped)) {
                result = 0;
                break;
            }
            result = attemptPublish(payload);
            if (result == mqtt::SUCCESS) {
                LOG_INFO("[%s] topic publish information\n%s", topicName, text);
                LOG_INFO("publish success...");
                break;
            }
            LOG_ERROR("[%s] topic publish information\n%s", topicName, text);
            LOG_ERROR("publish fail [rc : %d]", result);
            if (!isRetriedPublishCode(result) || attempt >= publishAttemptLimit)
                break;
            bool stopped = false;
            for (int pause = 0; pause < 3 && !stopped; ++pause)
                stopped = !agentSleep(1s);
            if (stopped)
                break;
        }
    }
    releaseSemaphore();
    return result;
}
