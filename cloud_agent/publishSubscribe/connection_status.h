// The cloud-connection status digit sent to the CAN program as IoTConnectionStatus.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum IoTStatusCode : int {
    AWS_DISCONNECTED = 0,
    AWS_CONNECTED = 1,
    INTERNET_DISCONNECTED = 2,
    INTERNET_CONNECTED = 3,
    PROVISIONING_ON_HOLD = 4,
    MODEM_FAILURE = 5,
    MISSING_CERTIFICATE = 6,
    STATUS_NOT_SENT = 7,
};

extern std::atomic<int> g_ConnectionStatus; // the last digit sent; 7 at start

// Sends the status when it differs from the last one sent; remembers it even when the send fails.
int sendIotStatus(int status);
// Sends the last status unconditionally (the answer to networkstatusRequest).
int sendIotStatusForsed();

std::string iotStatusText(std::int64_t timestamp, int status);
