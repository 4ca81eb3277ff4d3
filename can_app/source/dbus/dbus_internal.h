// Shared inside the D-Bus link only.
#pragma once

#include <dbus/dbus.h>

// The connection the listener reads; nullptr without a bus.
DBusConnection* dbusReceiveConnection();
// After a lost bus: takes a new connection, adds the match rule, requests the name and puts the
// connection in place for the listener and the sender. False when the bus is not back yet.
// Called by the listener thread only.
bool dbusReconnect();

// Handles one received message (a signal of the command interface, else nothing).
void checkAndProcessMessage(DBusMessage* message);
// Joins the string arguments of a message into the receive buffer; 0, or -1 when there is no
// argument or one is not a string.
int readDbusMessageArgs(DBusMessage* message);
const char* dbusReceivedText();
