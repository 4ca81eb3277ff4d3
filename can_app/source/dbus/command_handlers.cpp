// What each command of the command signal does.
#include <cstdio>
#include <string>

#include "can_link/stop_request.h"
#include "config/fryer_config.h"
#include "dbus/command_intake.h"
#include "dbus/command_sinks.h"
#include "dbus/command_state.h"
#include "log.h"
#include "model/vat_status.h"
#include "requests/can_requests.h"
#include "requests/fryer_commands.h"
#include "requests/gateway_frames.h"
#include "requests/json_value.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* defaultSelfRestartPath = "/opt/pellor/can_app/selfRestart.dat";
// The path may be changed only while no restart command is being handled, as no lock guards it.
std::string selfRestartPath = defaultSelfRestartPath;

// Same numbering as networkModeCode in the fryer configuration. Its 0, no network, has no constant
// here and ends in the default branch of handleIotConnectionStatus.
constexpr int networkWifi = 1;
constexpr int networkEthernet = 2;
constexpr int networkCellular = 3;

struct RemoteCookLines {
    const char* received;
    const char* sent;
    const char* failed;
};

// Any code outside the three cases gets the blink lines, so a new remote command needs its own
// case here. The members point at string literals, which live as long as the program.
RemoteCookLines remoteCookLines(int command)
{
    switch (command) {
    case remoteStartCook:
        return {"Received remoteStartCook request", "remoteStartCook CMD is sent successfully",
                "Failed to send remoteStartCook CMD"};
    case remoteCancelCook:
        return {"Received remoteCancelCook request", "remoteCancelCook CMD is sent successfully",
                "Failed to send remoteCancelCook CMD"};
    case remoteSetRecipeLane:
        return {"Received remoteSetRecipeLane request", "remoteSetRecipeLane CMD is sent successfully",
                "Failed to send remoteSetRecipeLane CMD"};
    default:
        return {"Received blink request", "blink CMD is sent successfully", "Failed to send blink CMD"};
    }
}

bool createEmptyFile(const std::string& path)
{
    // Append mode creates a missing file and leaves the content of an existing one alone.
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

// Relies on the previous status still being the one from before this text: handleDbusText copies
// the current status over it only after the handler has returned. With "1" remembered and "2"
// received the reconnect is requested; another "2" then finds "2" and requests nothing.
void reconnectOnNoNetwork(const std::string& status)
{
    if (isReconnectNeeded(status.c_str(), getPrevIotConnectionStatus().c_str()))
        commandSinks().setWifiReconnect(1);
}

} // namespace

void setSelfRestartPath(const char* path)
{
    // A std::string must not be assigned a null pointer, so null is turned into the default path
    // first.
    selfRestartPath = path != nullptr ? path : defaultSelfRestartPath;
}

bool isReconnectNeeded(const char* status, const char* previous)
{
    // Only the first character counts. A null or empty previous status is not '2', so a first
    // status of "2" after start also asks for a reconnect.
    return status != nullptr && status[0] == '2' && (previous == nullptr || previous[0] != '2');
}

void handleOilQuality(const char* text)
{
    char uiId[10] = "";
    getJsonObjectValue(text, "ui_id", uiId);
    LOG_INFO("recivedBuf received form DBUS: [%s]", text);
    LOG_INFO("recivedBuf.ui_id: [%d]\n", static_cast<int>(leadingDecimal(uiId)));
    LOG_INFO("Sending tpm value to controller");
    // Only a send that reports 1 goes on to the fryer model; after a failed one the stored value
    // stays as it was.
    if (sendVirtualOqsTpmValuetoFryer(text) == 1) {
        LOG_INFO("TPM value is sent successfully");
        getVoqsData(text);
    } else {
        LOG_ERROR("Failed to send TPM value");
    }
}

void handleOqsFilterSettings(const char* text)
{
    // The UI id is read here only for the log line; the request gets the whole text.
    char uiId[10] = "";
    getJsonObjectValue(text, "ui_id", uiId);
    LOG_INFO("recivedBuf.ui_id: [%d]\n", static_cast<int>(leadingDecimal(uiId)));
    LOG_INFO("Sending OQS filter settings to controller");
    if (requestQqsfilterSettings(text) == 1)
        LOG_INFO("Oqs filter settings is sent successfully");
    else
        LOG_ERROR("Failed to send Oqs filter settings");
}

void handleSetOqsSetting(const char* text)
{
    LOG_INFO("set OQS filter settings to controller");
    if (setOQSsettings(text) == 1)
        LOG_INFO("set Oqs filter settings is sent successfully");
    else
        LOG_ERROR("Failed to send Oqs filter settings");
}

void handleRestartRequest(const char*)
{
    LOG_INFO("Received request to restart PELLOR services");
    // The marker comes first: the timer may end the program as soon as the flag is set, and
    // the next start must see a requested restart, not a power-on.
    if (!createEmptyFile(selfRestartPath))
        logSystemError("selfRestart.dat");
    // Setting the flag does not stop this thread. The handler waits 1 s and 5 s and handleDbusText
    // adds its own 5 s, so the next text is held back for about 11 s, before clock scaling, unless
    // the program ends first.
    setRestartRequested(1);
    dbusPause(1s);
    LOG_INFO("DEBUG: Restarting PELLOR services ... ");
    dbusPause(5s);
}

void handleModemData(const char* text)
{
    LOG_INFO("Received CELLULAR netwok data from Agent");
    storeModemData(text);
}

void handleRemoteCook(int command, const char* text)
{
    RemoteCookLines lines = remoteCookLines(command);
    LOG_INFO("%s", lines.received);
    if (sendRemoteCook(command, text) == 1)
        LOG_INFO("%s", lines.sent);
    else
        LOG_ERROR("%s", lines.failed);
}

void handleVettorData(DbusCommand command, const char* text)
{
    switch (command) {
    case DbusCommand::VettorCommonData:
        LOG_INFO("Received VETTOR CELLULAR COMMON data from Agent");
        commandSinks().vettorCommonData(text);
        break;
    case DbusCommand::VettorPingData:
        LOG_INFO("Received VETTOR CELLULAR PING data from Agent");
        commandSinks().vettorPingData(text);
        break;
    case DbusCommand::VettorHearthLnData:
        LOG_INFO("Received VETTOR CELLULAR HEARTH LINE data from Agent");
        commandSinks().vettorHearthLnData(text);
        break;
    case DbusCommand::VettorSignalData:
        LOG_INFO("Received VETTOR CELLULAR SIGNAL data from Agent");
        commandSinks().vettorSignalData(text);
        break;
    default:
        break;
    }
}

void handleIotConnectionStatus(const char* text)
{
    // Marked before the text is read, so a command without a readable status still counts as
    // received.
    markIotStatusReceived();
    char status[iotConnectionStatusSize] = "";
    // When no status can be read, "0" is used, which neither sets the clock nor asks for a
    // reconnect.
    if (getJsonObjectValue(text, "status", status) == 0)
        std::snprintf(status, sizeof status, "0");
    // Stored before the sends below, because the gateway-info frames take their status byte from
    // the stored value.
    setIotConnectionStatus(status);
    std::string current = status;

    // The clock is set only with NTP enabled, on a status starting with 1, 3 or 4, and while
    // timeSynced answers false, so repeated statuses stop asking once it is synced.
    if (isNtpEnabled() && (current[0] == '1' || current[0] == '3' || current[0] == '4') &&
        !commandSinks().timeSynced())
        commandSinks().syncTime();

    switch (getNetworkMode()) {
    case networkWifi:
        commandSinks().sendWifiSignal();
        reconnectOnNoNetwork(current);
        break;
    case networkCellular:
        sendStoredCellularInfo();
        break;
    case networkEthernet:
        reconnectOnNoNetwork(current);
        LOG_INFO("Sending Ethernet connection status via wifi message");
        LOG_INFO("Connection status: %s", status);
        sendWifiSignalFrame(0, 0, 0);
        break;
    default:
        break;
    }
}

void getVoqsData(const char* text)
{
    char uiId[12] = "", tpmValue[12] = "", oilLifeDays[12] = "";
    getJsonObjectValue(text, "ui_id", uiId);
    getJsonObjectValue(text, "tpm_value", tpmValue);
    getJsonObjectValue(text, "oilLifeDays", oilLifeDays);
    // The record of the position the frame went to: for full vats on UIs 1 to 4 that is the
    // second record of the UI; a split vat's frypot gets its own record.
    FrypotLocation location{};
    // A UI id that findFrypot cannot place ends here, so nothing is stored under the zeroed
    // location.
    if (!findFrypot(leadingDecimal(uiId), location))
        return;
    int tpm = static_cast<int>(leadingDecimal(tpmValue));
    int days = static_cast<int>(leadingDecimal(oilLifeDays));
    LOG_INFO("frypotID [%d] predOilTpm [%d] daysToDiscard[%d] VOQS_update [%d]\n", location.position, tpm, days, 1);
    storeVoqsValue(location.position, tpm, days);
}
