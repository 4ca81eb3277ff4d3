#include "publishSubscribe/jobs_engine.h"

#include "clock.h"
#include "log.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/publish_ack.h"

#include <chrono>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

namespace {
std::mutex mutex_JOBREQ;
}

// Job documents, downloads and statuses come with the jobs work; until then the thread
// only keeps its pace.
void subscribeMessage()
{
    while (threadExit.load() == 0) {
        agentSleep(1s);
        agentSleep(5s);
    }
}

void CheckJobsMessage()
{
    // The exit flag is looked at only after each pause, as the hourly request waits first.
    for (;;) {
        pubGetJobStatus();
        agentSleep(gwclock::scaled(3600s));
        if (threadExit.load() != 0)
            return;
    }
}

void pubGetJobStatus()
{
    std::lock_guard<std::mutex> lock(mutex_JOBREQ);
    std::string topic = std::string(deviceConfigContent[slot::JobTopic]) + "get";
    std::string payload = std::string("{\"clientToken\":\"") + AWS_IOT_MQTT_CLIENT_ID + "\"}";
    if (connectionStatus.load() == AWS_CONNECTED) {
        if (publishAck(payload.c_str(), TOPIC_JOBS, topic.c_str()) != 0)
            awsDisconnectHandler();
        LOG_INFO("Check for any new job available");
    }
}

// Job documents are taken up with the jobs work; until then they are left unread.
void jobsCallBackHandler(std::string_view, std::string_view)
{
}
