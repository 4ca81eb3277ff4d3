// The agent's end of the system bus: its two handles, its name and its one sender.
#pragma once

#include <dbus/dbus.h>

extern DBusConnection* dbusConnRxUI;
extern DBusConnection* dbusConnTxUI; // replaced by dbusReconnect under the sender's lock

int dbusRxConnection();
int dbusTxConnection(const char* name);
// After the bus was lost (intake thread only): a new connection for both handles, the name
// requested again; the senders use it from then on. False while the bus cannot be reached.
bool dbusReconnect();

// Sends the text as the command signal without waiting: 0 sent, 1 no signal, 2 no argument, 3 refused.
int notifyStatus(const char* text);
// The one sending operation of the agent; no text sends nothing.
int notifyStatusWrapper(const char* text);

// Unit tests only: replaces notifyStatus underneath notifyStatusWrapper (nullptr restores it).
using CommandSender = int (*)(const char* text);
void setCommandSenderForTests(CommandSender sender);
