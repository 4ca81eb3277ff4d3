#include "dbus/command_sinks.h"

namespace {

constinit CommandSinks sinks; // constant-initialized: wired before any static constructor runs

} // namespace

void setCommandSinks(const CommandSinks& wired)
{
    sinks = wired;
}

const CommandSinks& commandSinks()
{
    return sinks;
}
