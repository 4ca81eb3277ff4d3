// What the D-Bus commands ask of the services above the D-Bus layer: the tester's data, the
// clock, the Wi-Fi reconnect and signal. main wires them before the listener starts; an unset
// sink does nothing (a query answers false).
#pragma once

#include "common/sink_default.h"

struct CommandSinks {
    // The four kinds of tester data sent by the cloud agent, each the whole text.
    void (*vettorCommonData)(const char* text) = sinkdefault::nothing;
    void (*vettorPingData)(const char* text) = sinkdefault::nothing;
    void (*vettorHearthLnData)(const char* text) = sinkdefault::nothing;
    void (*vettorSignalData)(const char* text) = sinkdefault::nothing;
    bool (*timeSynced)() = sinkdefault::nothing;
    void (*syncTime)() = sinkdefault::nothing; // sets the clock from the time servers
    void (*setWifiReconnect)(int value) = sinkdefault::nothing;
    int (*sendWifiSignal)() = sinkdefault::nothing; // the Wi-Fi signal frame to the fryer
};

void setCommandSinks(const CommandSinks& sinks);
const CommandSinks& commandSinks();
