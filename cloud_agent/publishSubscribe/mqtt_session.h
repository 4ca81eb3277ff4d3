// The MQTT session: connection status, supervisor, receive and network-report threads.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> connectionStatus; // 1 while connected and subscribed
extern std::atomic<uint8_t> isHLConnected;
extern std::atomic<uint8_t> isPingAlive;

// Marks the connection down, closes it and reports the status; any thread.
void awsDisconnectHandler();
uint8_t getConnectionStatus();

void publishMessage(); // body of readDB: the connection supervisor
void yieldMessage();   // body of yieldMsg
void networkMessage(); // body of networkMsg
