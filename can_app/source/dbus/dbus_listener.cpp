// The listener thread: takes the command signals off the shared connection, one at a time.
#include <chrono>
#include <cstring>
#include <dbus/dbus.h>
#include <memory>
#include <thread>

#include "dbus/command_intake.h"
#include "dbus/dbus_internal.h"
#include "dbus/dbus_link.h"
#include "log.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* commandInterface = "org.korvex.canbridge";
constexpr const char* commandMember = "canbridge";

// The string arguments of the signal being read, joined.
char dbusRxBuffer[maxDbusTextLength + 2];

struct DbusMessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

} // namespace

const char* dbusReceivedText()
{
    return dbusRxBuffer;
}

int readDbusMessageArgs(DBusMessage* message)
{
    size_t total = 0;
    int result = 0;
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(message, &iterator)) {
        result = -1;
    } else {
        do {
            if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_STRING) {
                result = -1;
                break;
            }
            const char* argument = nullptr;
            dbus_message_iter_get_basic(&iterator, &argument);
            size_t length = argument != nullptr ? std::strlen(argument) : 0;
            // An argument that would pass the limit is skipped; a later, shorter one may still fit.
            if (total + length > maxDbusTextLength)
                continue;
            std::memcpy(dbusRxBuffer + total, argument, length);
            total += length;
        } while (dbus_message_iter_next(&iterator));
    }
    dbusRxBuffer[total] = '\0';
    return result;
}

void checkAndProcessMessage(DBusMessage* message)
{
    if (!dbus_message_is_signal(message, commandInterface, commandMember))
        return;
    if (readDbusMessageArgs(message) != 0) {
        std::fflush(stdout);
        return;
    }
    if (dbusRxBuffer[0] == '\0')
        return;
    handleDbusText(dbusRxBuffer);
}

void dbusListenerThread()
{
    updateIotConfigLine("UNKNOWN", 2);
    bool lost = dbusReceiveConnection() == nullptr;
    if (lost)
        LOG_ERROR("no D-Bus connection: trying again every second");
    for (;;) {
        DBusConnection* connection = dbusReceiveConnection();
        if (connection == nullptr || !dbus_connection_read_write(connection, 250)) {
            // The bus is gone (its daemon restarted, say): connect again at a slow pace, once
            // a second, and log the loss and the recovery once each.
            if (!lost)
                LOG_ERROR("D-Bus connection closed");
            lost = true;
            std::this_thread::sleep_for(1s);
            if (dbusReconnect()) {
                LOG_INFO("D-Bus connection restored");
                lost = false;
            }
            continue;
        }
        std::unique_ptr<DBusMessage, DbusMessageDeleter> message(dbus_connection_pop_message(connection));
        if (!message) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_SIGNAL)
            checkAndProcessMessage(message.get());
    }
}
