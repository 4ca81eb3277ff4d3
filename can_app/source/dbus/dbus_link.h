// D-Bus link of canbridge: the event sender to the cloud agent and the command listener.
#pragma once

#include <cstddef>
#include <string>

#include "dbus/command_state.h"

// Event signal "/iotproxy" "org.korvex.IoTProxy" "iotproxy", one string argument.
// 0 queued on the connection, 1 no signal, 2 argument not appended, 3 not sent (also without a
// bus connection), 4 no text. Bytes that are not valid UTF-8 are replaced before sending.
int sendDbusSignalToAgent(const char* text);

// Both take the one shared system-bus connection. The receive side adds the command match rule
// (a refusal ends the process with -1); the send side then requests "org.korvex.IoTAgent".
// 0, or -1 when the bus cannot be reached.
int dbusReceiveConnectionInit();
int dbusSendConnectionInit();

// Body of the listener thread; never returns. A lost bus (or none at start) is connected again
// once a second: new connection, match rule, name; the event sender then uses it too.
[[noreturn]] void dbusListenerThread();

// Runs one fixed shell command line (never build it from outside input) and reads the first
// line of its output, line end included, at most size - 1 characters.
// 0 ended with status 0, 1 not started, 2 ended otherwise.
int runCommandGetLine(const char* command, char* buffer, size_t size);

// Sets line `line` of the shared iotConfig file to "iotSoftwareVersion=" + value. The file is
// replaced whole and keeps its mode and owner.
// 0 done; -1 when the file is missing or cannot be rewritten (a file of fewer lines is kept).
int updateIotConfigLine(const char* value, int line);
void setIotConfigPaths(const char* path, const char* oldPath); // nullptr: the real paths
