/*
 * Turns the arguments of a received D-Bus signal into one text. printSignalMessage logs the header
 * and collects each argument as a view, and joinSignalArguments then checks and appends them.
 */
#include "publishSubscribe/signal_args.h"

#include "log.h"

int joinSignalArguments(const std::vector<SignalArgument>& arguments, std::string& joined)
{
    joined.clear();
    if (arguments.empty())
        return -1;
    // A non-string argument ends the join with -1, and joined keeps what was appended before it.
    for (const SignalArgument& argument : arguments) {
        if (!argument.isString)
            return -1;
        if (joined.size() + argument.text.size() <= signalJoinLimit)
            joined.append(argument.text);
    }
    return 0;
}

int printSignalMessage(DBusMessage* message, std::string& joined)
{
    const char* path = dbus_message_get_path(message);
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    LOG_INFO("serial=%u path=%s; interface=%s; member=%s\n", dbus_message_get_serial(message), path ? path : "",
             interface ? interface : "", member ? member : "");
    std::vector<SignalArgument> arguments;
    DBusMessageIter iter;
    if (dbus_message_iter_init(message, &iter)) {
        do {
            if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
                // The continue jumps to the loop condition, so the iterator still advances. The
                // views point into message and are copied only by the join.
                arguments.push_back({false, {}});
                continue;
            }
            const char* text = nullptr;
            dbus_message_iter_get_basic(&iter, &text);
            arguments.push_back({true, text != nullptr ? text : ""});
        } while (dbus_message_iter_next(&iter));
    }
    return joinSignalArguments(arguments, joined);
}
