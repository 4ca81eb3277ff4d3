// Joining the string arguments of a received signal into one text.
#pragma once

#include <dbus/dbus.h>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t signalJoinLimit = 225278;

struct SignalArgument {
    bool isString;
    std::string_view text;
};

// Appends the arguments in order; one that would pass the limit is skipped, a later shorter
// one is still added. 0, or -1 for no argument or a non-string one.
int joinSignalArguments(const std::vector<SignalArgument>& arguments, std::string& joined);

// Logs the signal's header and joins its string arguments into joined.
int printSignalMessage(DBusMessage* message, std::string& joined);
