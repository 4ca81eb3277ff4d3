/*
 * Turns one received text into one handler call: the text is copied into a fixed buffer, searched
 * for a known key, and the matching handler gets the whole copy. Afterwards the connection status
 * is remembered as the previous one and the thread pauses, also when no key was found. The buffer
 * is shared and has no lock, so only one thread at a time may handle texts.
 */
#include "dbus/command_intake.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "clock.h"
#include "dbus/command_state.h"
#include "requests/fryer_commands.h"

using namespace std::chrono_literals;

namespace {

struct CommandKey {
    const char* key;
    DbusCommand command;
};

// Table order decides, not the position in the text: a text that starts with "blink" and mentions
// "oilQuality" later is handled as OilQuality. A key that is part of another must therefore come
// after the longer one.
constexpr CommandKey commandKeys[] = {
    {"oilQuality", DbusCommand::OilQuality},
    {"oqsFilterSettings", DbusCommand::OqsFilterSettings},
    {"setOqsSetting", DbusCommand::SetOqsSetting},
    {"pellorRestartRequest", DbusCommand::RestartRequest},
    {"pellorModemData", DbusCommand::ModemData},
    {"remoteStartCook", DbusCommand::RemoteStartCook},
    {"remoteCancelCook", DbusCommand::RemoteCancelCook},
    {"remoteSetRecipeLane", DbusCommand::RemoteSetRecipeLane},
    {"blink", DbusCommand::Blink},
    {"pellorVettorCommonData", DbusCommand::VettorCommonData},
    {"pellorVettorPingData", DbusCommand::VettorPingData},
    {"pellorVettorHearthLnData", DbusCommand::VettorHearthLnData},
    {"pellorVettorSignalData", DbusCommand::VettorSignalData},
    {"IoTConnectionStatus", DbusCommand::IotConnectionStatus},
};

std::atomic<DbusPause> pauseHook{nullptr};

// Working copy of the received text, on which the keys are searched.
char dbusMessageText[maxDbusTextLength + 2];

} // namespace

DbusCommand findDbusCommand(const char* text)
{
    if (text == nullptr)
        return DbusCommand::None;
    for (const CommandKey& entry : commandKeys) {
        if (std::strstr(text, entry.key) != nullptr)
            return entry.command;
    }
    return DbusCommand::None;
}

void setDbusPause(DbusPause pause)
{
    pauseHook.store(pause);
}

void dbusPause(std::chrono::milliseconds period)
{
    // Loaded once, so the pointer that is tested is also the one called, even if setDbusPause runs
    // in between.
    DbusPause pause = pauseHook.load();
    if (pause != nullptr)
        pause(period);
    else
        std::this_thread::sleep_for(gwclock::scaled(period));
}

void handleDbusText(const char* text)
{
    std::memset(dbusMessageText, 0, sizeof dbusMessageText);
    // Copies at most 112638 characters into 112640 zeroed bytes, so a cut text still ends in a
    // zero byte. The source must not be null.
    std::strncpy(dbusMessageText, text, maxDbusTextLength);
    const char* message = dbusMessageText;
    DbusCommand command = findDbusCommand(message);
    switch (command) {
    case DbusCommand::OilQuality: handleOilQuality(message); break;
    case DbusCommand::OqsFilterSettings: handleOqsFilterSettings(message); break;
    case DbusCommand::SetOqsSetting: handleSetOqsSetting(message); break;
    case DbusCommand::RestartRequest: handleRestartRequest(message); break;
    case DbusCommand::ModemData: handleModemData(message); break;
    case DbusCommand::RemoteStartCook: handleRemoteCook(remoteStartCook, message); break;
    case DbusCommand::RemoteCancelCook: handleRemoteCook(remoteCancelCook, message); break;
    case DbusCommand::RemoteSetRecipeLane: handleRemoteCook(remoteSetRecipeLane, message); break;
    case DbusCommand::Blink: handleRemoteCook(remoteBlink, message); break;
    case DbusCommand::VettorCommonData:
    case DbusCommand::VettorPingData:
    case DbusCommand::VettorHearthLnData:
    case DbusCommand::VettorSignalData: handleVettorData(command, message); break;
    case DbusCommand::IotConnectionStatus: handleIotConnectionStatus(message); break;
    case DbusCommand::None: break;
    }
    // Must follow the handler, which compares the new status with the previous one. Copied
    // earlier, both would be equal and a change to "2" would never ask for a reconnect.
    rememberIotConnectionStatus();
    dbusPause(5s);
}
