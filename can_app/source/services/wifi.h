// Wi-Fi set-up: the thread that runs the outside set-up script at start and again after the
// cloud agent reported that the network is gone, and its reconnect request.
#pragma once

#include <chrono>

#include "services/network_status.h"
#include "services/wifi_signal.h"

inline constexpr const char* kWifiSetupScript = "/opt/pellor/can_app/script/setup_wifi_connection.sh";

// 0, also when the lock could not be set up (logged).
int initializeWifiThreadLock();
void destroyWifiThreadLock();
// Body of the Wi-Fi thread; never returns.
[[noreturn]] void setup_wifi_connection();

void setWifiReconnectFlag(int value);
int getWifiReconnectFlag();

// One turn of the thread's loop, for tests; the two flags live in the caller.
struct WifiThreadState {
    bool connectNeeded = true;
    bool waitFirst = false;
};
void wifiConnectionStep(WifiThreadState& state);

// What the thread waits with and how it runs the script; tests replace them.
struct WifiThreadSeams {
    void (*sleep)(std::chrono::milliseconds period); // the period is already scaled
    int (*runScript)(const char* path);              // the shell's result, -2 when no shell ran
};
void setWifiThreadSeams(const WifiThreadSeams* seams); // nullptr: the real ones
