#include "publishSubscribe/dbus_link.h"

#include "log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

DBusConnection* dbusConnRxUI = nullptr;
DBusConnection* dbusConnTxUI = nullptr;

namespace {

constexpr const char* commandPath = "/canbridge";
constexpr const char* commandInterface = "org.korvex.canbridge";
constexpr const char* commandMember = "canbridge";

std::atomic<CommandSender> senderOverride{nullptr};
// Senders on every thread use the send handle while the intake thread may replace it.
std::mutex txMutex;
std::string ownName; // the name requested at start, requested again after a reconnect
// libdbus keeps handing out its closed shared connection, so a reconnect opens a private one,
// which must be closed before its last handle goes.
bool privateConnection = false;

struct MessageRelease {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

// Error record that is always freed.
class BusError {
public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    bool isSet() const { return dbus_error_is_set(&error_); }
    const char* message() const { return error_.message != nullptr ? error_.message : ""; }

private:
    DBusError error_;
};

DBusConnection* systemBus(BusError& error)
{
    // Several threads use the one shared connection.
    dbus_threads_init_default();
    return dbus_bus_get(DBUS_BUS_SYSTEM, error.get());
}

} // namespace

int dbusRxConnection()
{
    BusError error;
    dbusConnRxUI = systemBus(error);
    if (dbusConnRxUI == nullptr || error.isSet()) {
        LOG_ERROR("Failed to connect to dbusRxConnection D-BUS daemon: %s", error.message());
        return -1;
    }
    LOG_INFO("System dbusRxConnection bus is connected ");
    return 0;
}

void requestName(DBusConnection* connection, const char* name)
{
    BusError requestError;
    int reply = dbus_bus_request_name(connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, requestError.get());
    if (requestError.isSet())
        LOG_ERROR("dbus_bus_get error..");
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        LOG_ERROR("Dbus: not primary owner, ret = %s", requestError.message());
}

int dbusTxConnection(const char* name)
{
    BusError error;
    DBusConnection* connection = systemBus(error);
    if (connection == nullptr || error.isSet()) {
        LOG_ERROR("Failed to connect to dbusTxConnection D-BUS daemon: %s", error.message());
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(txMutex);
        dbusConnTxUI = connection;
    }
    LOG_INFO("System dbusTxConnection bus is connected");
    ownName = name;
    requestName(connection, name);
    return 0;
}

bool dbusReconnect()
{
    BusError error;
    dbus_threads_init_default();
    DBusConnection* receive = dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get());
    if (receive == nullptr || error.isSet()) {
        if (receive != nullptr) {
            dbus_connection_close(receive);
            dbus_connection_unref(receive);
        }
        return false;
    }
    dbus_connection_set_exit_on_disconnect(receive, FALSE);
    DBusConnection* send = dbus_connection_ref(receive); // the second handle, as dbus_bus_get gives it
    if (!ownName.empty())
        requestName(send, ownName.c_str());
    DBusConnection* oldSend = nullptr;
    {
        std::lock_guard<std::mutex> lock(txMutex);
        oldSend = dbusConnTxUI;
        dbusConnTxUI = send;
    }
    DBusConnection* oldReceive = dbusConnRxUI;
    dbusConnRxUI = receive;
    // Both old handles are of the lost connection. A private one is closed and freed; the
    // shared one of the start is left to libdbus, which still points at it.
    if (privateConnection) {
        dbus_connection_close(oldReceive);
        dbus_connection_unref(oldReceive);
        dbus_connection_unref(oldSend);
    }
    privateConnection = true;
    return true;
}

int notifyStatus(const char* text)
{
    std::unique_ptr<DBusMessage, MessageRelease> signal(
        dbus_message_new_signal(commandPath, commandInterface, commandMember));
    if (!signal)
        return 1;
    if (!dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return 2;
    std::lock_guard<std::mutex> lock(txMutex);
    if (dbusConnTxUI == nullptr || !dbus_connection_send(dbusConnTxUI, signal.get(), nullptr))
        return 3;
    return 0;
}

int notifyStatusWrapper(const char* text)
{
    if (text == nullptr)
        return 0;
    CommandSender sender = senderOverride.load();
    int result = sender != nullptr ? sender(text) : notifyStatus(text);
    if (result != 0)
        LOG_ERROR("Could not send new dbus signal return value : %d", result);
    return result;
}

void setCommandSenderForTests(CommandSender sender)
{
    senderOverride.store(sender);
}
