// What the D-Bus commands ask of the services above the D-Bus layer: the tester's data, the
// clock, the Wi-Fi reconnect and signal. main wires them before the listener starts; an unset
// sink does nothing (a query answers false).
#pragma once

namespace commandsink {
template <typename... Args>
void nothing(Args...)
{
}
inline bool no()
{
    return false;
}
inline int notSent()
{
    return 0;
}
} // namespace commandsink

struct CommandSinks {
    // The four kinds of tester data sent by the cloud agent, each the whole text.
    void (*vettorCommonData)(const char* text) = commandsink::nothing;
    void (*vettorPingData)(const char* text) = commandsink::nothing;
    void (*vettorHearthLnData)(const char* text) = commandsink::nothing;
    void (*vettorSignalData)(const char* text) = commandsink::nothing;
    bool (*timeSynced)() = commandsink::no;
    void (*syncTime)() = commandsink::nothing; // sets the clock from the time servers
    void (*setWifiReconnect)(int value) = commandsink::nothing;
    int (*sendWifiSignal)() = commandsink::notSent; // the Wi-Fi signal frame to the fryer
};

void setCommandSinks(const CommandSinks& sinks);
const CommandSinks& commandSinks();
