// What the command intake keeps between texts: the cloud connection status and the modem data.
// Written by the listener thread, read by the Wi-Fi thread and the gateway-info senders.
#pragma once

#include <cstddef>
#include <string>

// Text of the last "status" of an IoTConnectionStatus command; empty until the first one.
std::string getIotConnectionStatus();
// Its decimal value, 0 when it is not a number (the status byte of the gateway-info frames).
int getIotConnectionStatusValue();
std::string getPrevIotConnectionStatus();
// 1 from the first IoTConnectionStatus command on.
int isIotStatusReceived();

struct ModemData {
    std::string imei;
    std::string simNumber;
    std::string signalStrength;
    std::string imeiLength;
};
ModemData getModemData();

// Field sizes, terminator included; a longer value is not taken.
inline constexpr size_t iotConnectionStatusSize = 20;
inline constexpr size_t prevIotConnectionStatusSize = 16;
inline constexpr size_t modemImeiSize = 28;
inline constexpr size_t modemSimNumberSize = 32;
inline constexpr size_t modemSignalStrengthSize = 16;
inline constexpr size_t modemImeiLengthSize = 5;

// Listener side.
void setIotConnectionStatus(const char* status);
void markIotStatusReceived();
void rememberIotConnectionStatus(); // copies the status into the previous one
// Reads the four modem values of a pellorModemData text; a missing or too long value keeps
// its field.
void storeModemData(const char* text);

void resetCommandState(); // tests
