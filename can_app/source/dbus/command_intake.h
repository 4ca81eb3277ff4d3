// Recognition and handling of the command texts received on the command signal.
#pragma once

#include <chrono>
#include <cstddef>

// The commands in the order their keys are searched; the first key found anywhere decides.
enum class DbusCommand {
    None,
    OilQuality,
    OqsFilterSettings,
    SetOqsSetting,
    RestartRequest,
    ModemData,
    RemoteStartCook,
    RemoteCancelCook,
    RemoteSetRecipeLane,
    Blink,
    VettorCommonData,
    VettorPingData,
    VettorHearthLnData,
    VettorSignalData,
    IotConnectionStatus,
};

DbusCommand findDbusCommand(const char* text);

// Longest joined text handled; a signal's arguments beyond it are skipped.
inline constexpr size_t maxDbusTextLength = 112638;

// Handles one joined, non-empty text and then takes the listener's pause (5 s).
void handleDbusText(const char* text);

// The listener's pauses; tests replace them. nullptr: the real, clock-scaled sleep.
using DbusPause = void (*)(std::chrono::milliseconds period);
void setDbusPause(DbusPause pause);
void dbusPause(std::chrono::milliseconds period);

// Command handlers, each given the whole text.
void handleOilQuality(const char* text);
void handleOqsFilterSettings(const char* text);
void handleSetOqsSetting(const char* text);
void handleRestartRequest(const char* text);
void handleModemData(const char* text);
void handleRemoteCook(int command, const char* text);
void handleVettorData(DbusCommand command, const char* text);
void handleIotConnectionStatus(const char* text);

// A change of the status to "2" (no network) asks the Wi-Fi thread to reconnect; a repeat does not.
bool isReconnectNeeded(const char* status, const char* previous);

// Stores an accepted oil-quality value in the fryer model and reports the frypot.
void getVoqsData(const char* text);

// Where the restart command leaves its marker.
void setSelfRestartPath(const char* path); // nullptr: the real path
