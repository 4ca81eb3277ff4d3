#include "publishSubscribe/mqtt_session.h"

#include "clock.h"
#include "log.h"
#include "mqtt/mqtt_client.h"
#include "networkSignal/network_report.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/publish_ack.h"

#include <chrono>
#include <cstring>
#include <mutex>

using namespace std::chrono_literals;

std::atomic<int> connectionStatus{AWS_DISCONNECTED};
std::atomic<uint8_t> isHLConnected{0};
std::atomic<uint8_t> isPingAlive{0};

namespace {
std::mutex mutex_awsConnection;
constexpr size_t networkReportSize = 2048;
} // namespace

void awsDisconnectHandler()
{
    std::lock_guard<std::mutex> lock(mutex_awsConnection);
    if (connectionStatus.load() != AWS_DISCONNECTED) {
        connectionStatus.store(AWS_DISCONNECTED);
        if (mqtt::Client* client = mqtt::client())
            client->disconnect();
        LOG_ERROR("AWS DisConnected");
    }
    isHLConnected.store(0);
    LOG_INFO("AWS DISCONNECTED");
    sendIotStatus(connectionStatus.load());
}

uint8_t getConnectionStatus()
{
    return static_cast<uint8_t>(connectionStatus.load());
}

// The supervisor's network check, provisioning and connect come with the MQTT session work.
void publishMessage()
{
    while (threadExit.load() == 0)
        agentSleep(1s);
}

void yieldMessage()
{
    while (threadExit.load() == 0) {
        if (connectionStatus.load() == AWS_CONNECTED) {
            if (mqtt::Client* client = mqtt::client())
                client->yield(100);
        }
        agentSleep(1s);
    }
}

void networkMessage()
{
    uint8_t ticks = 0;
    while (threadExit.load() == 0) {
        const char* deviceId = deviceConfigContent[slot::DeviceId];
        if (deviceId[0] == '\0' || std::strcmp(deviceId, "notConfigured") == 0) {
            LOG_WARN("publish disabled or serial number not configured");
            agentSleep(5s);
            continue;
        }
        if (ticks >= 60) {
            if (connectionStatus.load() == AWS_CONNECTED) {
                char report[networkReportSize] = {};
                if (getNetwork(report, sizeof report) && report[0] != '\0'
                    && publishAck(report, TOPIC_SHADOWUPDATE, nullptr) != 0)
                    awsDisconnectHandler();
            }
            ticks = 0;
        }
        agentSleep(1s);
        ++ticks;
    }
}
