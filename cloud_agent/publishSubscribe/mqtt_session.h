// The MQTT session: connection status, supervisor, receive and network-report threads.
#pragma once

#include "mqtt/mqtt_client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

extern std::atomic<int> connectionStatus; // 1 while connected and subscribed
extern std::atomic<uint8_t> isHLConnected;
extern std::atomic<uint8_t> isPingAlive;
extern std::atomic<int> disconnWaitTime;

// Marks the connection down, closes it and reports the status; any thread.
void awsDisconnectHandler();
uint8_t getConnectionStatus();

// Broker host, credentials and client id for the next connect attempt.
void initAwsParam(mqtt::ConnectParams& params);
// 1 connected with both subscriptions granted, else 0.
int initAwsConnection(const mqtt::ConnectParams& params);
// Handler of the shadow subscription, on the yield thread.
void shadowCallbackHandler(std::string_view topic, std::string_view payload);

void publishMessage(); // body of readDB: the connection supervisor
void yieldMessage();   // body of yieldMsg
void networkMessage(); // body of networkMsg

// One pass of the supervisor; the loop above runs it until the stop request.
struct SupervisorState {
    mqtt::ConnectParams params;
    bool holdOff = false;
    std::chrono::steady_clock::time_point holdOffStart{};
    uint8_t failedPreChecks = 0;
    std::chrono::milliseconds quickFailurePause{0}; // grows while connections fail at once
};
void supervisorPass(SupervisorState& state);

void resetMqttSessionForTests();
