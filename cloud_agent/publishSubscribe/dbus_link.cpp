#include "publishSubscribe/dbus_link.h"

#include "log.h"

#include <atomic>
#include <memory>

DBusConnection* dbusConnRxUI = nullptr;
DBusConnection* dbusConnTxUI = nullptr;

namespace {

constexpr const char* commandPath = "/canbridge";
constexpr const char* commandInterface = "org.korvex.canbridge";
constexpr const char* commandMember = "canbridge";

std::atomic<CommandSender> senderOverride{nullptr};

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

int dbusTxConnection(const char* name)
{
    BusError error;
    dbusConnTxUI = systemBus(error);
    if (dbusConnTxUI == nullptr || error.isSet()) {
        LOG_ERROR("Failed to connect to dbusTxConnection D-BUS daemon: %s", error.message());
        return -1;
    }
    LOG_INFO("System dbusTxConnection bus is connected");
    BusError requestError;
    int reply = dbus_bus_request_name(dbusConnTxUI, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, requestError.get());
    if (requestError.isSet())
        LOG_ERROR("dbus_bus_get error..");
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        LOG_ERROR("Dbus: not primary owner, ret = %s", requestError.message());
    return 0;
}

int notifyStatus(const char* text)
{
    std::unique_ptr<DBusMessage, MessageRelease> signal(
        dbus_message_new_signal(commandPath, commandInterface, commandMember));
    if (!signal)
        return 1;
    if (!dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return 2;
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
