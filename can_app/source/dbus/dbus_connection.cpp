// The one shared system-bus connection: the name, the match rule and the event sender.
#include <atomic>
#include <cstdio>
#include <dbus/dbus.h>
#include <memory>
#include <mutex>
#include <string>

#include "dbus/dbus_internal.h"
#include "dbus/dbus_link.h"
#include "dbus/utf8_text.h"
#include "log.h"
#include "process_exit.h"

namespace {

constexpr const char* busName = "org.korvex.IoTAgent";
constexpr const char* commandMatchRule = "type='signal',interface='org.korvex.canbridge', path='/canbridge'";
constexpr const char* eventPath = "/iotproxy";
constexpr const char* eventInterface = "org.korvex.IoTProxy";
constexpr const char* eventMember = "iotproxy";

// Both handles name the one shared connection. The receive handle is replaced only by the
// listener's reconnect; the send handle is used and replaced under sendMutex, so a sender never
// holds a connection that is being let go.
std::atomic<DBusConnection*> dbusConnRx{nullptr};
std::mutex sendMutex;
DBusConnection* dbusConnTx = nullptr;

struct ScopedDbusError {
    DBusError error;
    ScopedDbusError() { dbus_error_init(&error); }
    ~ScopedDbusError() { dbus_error_free(&error); }
    ScopedDbusError(const ScopedDbusError&) = delete;
    ScopedDbusError& operator=(const ScopedDbusError&) = delete;
};

struct DbusMessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

DBusConnection* openSystemBus()
{
    // Several threads send on the shared connection at once.
    dbus_threads_init_default();
    ScopedDbusError error;
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SYSTEM, &error.error);
    if (dbus_error_is_set(&error.error) || connection == nullptr)
        return nullptr;
    // A lost bus must not end the process from inside the library.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

// The command match rule; the bus's error message, or "" when it was added.
std::string addCommandMatch(DBusConnection* connection)
{
    ScopedDbusError error;
    dbus_bus_add_match(connection, commandMatchRule, &error.error);
    dbus_connection_flush(connection);
    if (!dbus_error_is_set(&error.error))
        return "";
    return error.error.message != nullptr ? error.error.message : "refused";
}

void requestBusName(DBusConnection* connection)
{
    dbus_connection_flush(connection);
    ScopedDbusError error;
    int reply = dbus_bus_request_name(connection, busName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.error);
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "Dbus: not primary owner, ret = %s\n",
                     error.error.message != nullptr ? error.error.message : "");
        std::fflush(stderr);
    }
}

void replaceSendConnection(DBusConnection* connection)
{
    DBusConnection* old;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        old = dbusConnTx;
        dbusConnTx = connection;
    }
    if (old != nullptr)
        dbus_connection_unref(old);
}

} // namespace

DBusConnection* dbusReceiveConnection()
{
    return dbusConnRx.load();
}

int dbusReceiveConnectionInit()
{
    DBusConnection* connection = openSystemBus();
    if (connection == nullptr)
        return -1;
    // The rule is in place before the name is owned, so no command sent to the owner is missed.
    std::string refused = addCommandMatch(connection);
    if (!refused.empty()) {
        LOG_ERROR("Match Error (%s)", refused.c_str());
        processExit(-1);
    }
    dbusConnRx.store(connection);
    return 0;
}

int dbusSendConnectionInit()
{
    DBusConnection* connection = openSystemBus();
    if (connection == nullptr)
        return -1;
    requestBusName(connection);
    replaceSendConnection(connection);
    return 0;
}

bool dbusReconnect()
{
    // After the loss the library hands out a new shared connection, never the closed one.
    DBusConnection* connection = openSystemBus();
    if (connection == nullptr)
        return false;
    if (!dbus_connection_get_is_connected(connection) || !addCommandMatch(connection).empty()) {
        dbus_connection_unref(connection);
        return false;
    }
    requestBusName(connection);
    // One reference per handle, as the two connection steps at start take.
    dbus_connection_ref(connection);
    replaceSendConnection(connection);
    DBusConnection* old = dbusConnRx.exchange(connection);
    if (old != nullptr)
        dbus_connection_unref(old);
    return true;
}

int sendDbusSignalToAgent(const char* text)
{
    if (text == nullptr)
        return 4;
    std::unique_ptr<DBusMessage, DbusMessageDeleter> signal(dbus_message_new_signal(eventPath, eventInterface, eventMember));
    if (!signal)
        return 1;
    std::string clean = cleanUtf8(text);
    const char* argument = clean.c_str();
    if (!dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID))
        return 2;
    // Queuing does not wait for the bus, so the lock is held only briefly.
    std::lock_guard<std::mutex> lock(sendMutex);
    if (dbusConnTx == nullptr || !dbus_connection_send(dbusConnTx, signal.get(), nullptr))
        return 3;
    return 0;
}
