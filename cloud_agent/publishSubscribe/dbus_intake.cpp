#include "publishSubscribe/dbus_intake.h"

#include "log.h"
#include "process_exit.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/event_intake.h"
#include "publishSubscribe/signal_args.h"

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr const char* uiMatchRule =
    "type='signal',interface='org.korvex.synchronization_proxy_service', path='/syncProxyInterface'";
constexpr const char* eventMatchRule = "type='signal',interface='org.korvex.IoTProxy', path='/iotproxy'";

struct MessageRelease {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

// A rule the bus refuses ends the agent; false when the connection went away meanwhile.
bool addMatchRule(const char* rule)
{
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_add_match(dbusConnRxUI, rule, &error);
    if (!dbus_error_is_set(&error))
        return true;
    if (!dbus_connection_get_is_connected(dbusConnRxUI)) {
        dbus_error_free(&error);
        return false;
    }
    LOG_ERROR("Error : Match Error (%s)", error.message);
    dbus_error_free(&error);
    processExit(-1);
}

bool addMatchRules()
{
    return addMatchRule(uiMatchRule) && addMatchRule(eventMatchRule);
}

bool isDisconnected(DBusMessage* message)
{
    return dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected");
}

void handleMessage(DBusMessage* message, std::string& joined)
{
    LOG_INFO("MSG FROM DBUS Received");
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL)
        return;
    uint32_t serial = dbus_message_get_serial(message);
    globalSerialDbusMsg.store(serial);
    LOG_INFO("[%u]MSG FROM DBUS TYPE = 4", serial);
    int joinResult = printSignalMessage(message, joined);
    LOG_INFO("[%u]fetchSignalDataForPublish: %s\n", serial, joined.c_str());
    if (dbus_message_is_signal(message, "org.korvex.IoTProxy", "iotproxy"))
        handleEventSignal(serial, joinResult, joined);
    if (dbus_message_is_signal(message, "org.korvex.synchronization_proxy_service", "uiIotEvent"))
        handleUiSignal(serial, joinResult, joined);
}

} // namespace

void storeMessageIntoDb()
{
    LOG_INFO("Listening dbusReadUiSignal");
    bool linkLost = !addMatchRules();
    std::string joined;
    joined.reserve(signalJoinLimit + 1);
    bool lossLogged = false;
    while (threadExit.load() == 0) {
        if (!linkLost && !dbus_connection_read_write(dbusConnRxUI, 0))
            linkLost = true;
        if (linkLost) {
            // The bus daemon went away: once a second a new connection, its name and its rules.
            if (!lossLogged)
                LOG_ERROR("D-Bus connection lost");
            lossLogged = true;
            if (!agentSleep(1s))
                break;
            if (dbusReconnect() && addMatchRules()) {
                linkLost = lossLogged = false;
                LOG_INFO("D-Bus connection recovered");
            }
            continue;
        }
        // Every message already waiting is taken, in order; the pause comes only once the
        // connection has none left, so a burst reaches the store at its own speed instead of
        // waiting in the bus daemon, where a power cut or the daemon's limits lose it.
        bool took = false;
        while (!linkLost && threadExit.load() == 0) {
            std::unique_ptr<DBusMessage, MessageRelease> message(dbus_connection_pop_message(dbusConnRxUI));
            if (!message)
                break;
            took = true;
            if (isDisconnected(message.get()))
                linkLost = true;
            else
                handleMessage(message.get(), joined);
        }
        if (!took)
            agentSleep(50ms);
    }
}
