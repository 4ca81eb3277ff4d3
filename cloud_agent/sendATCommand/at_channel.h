// The cellular modem's serial AT channel: finds the modem's ports among /dev/ttyACM0-9 and
// /dev/ttyUSB9-0, keeps the AT port open and runs one command exchange at a time.
#pragma once

#include <cstddef>

constexpr size_t atReplySize = 1024;
constexpr size_t modemTextSize = 50;
constexpr size_t serialPathSize = 32;

// Port state, read and written only while the AT channel lock is held.
extern char actualSerialInterfaceAT[serialPathSize];
extern int serial_fd_AT; // -1 while closed
extern char actualSerialInterfacePPP[serialPathSize];
extern int modemType; // 2 data port is ttyACM, 1 ttyUSB, 0 none found yet

// The AT channel lock: held by every exchange from the port check to the end of its read,
// and by the link set-up around its port probes.
int at_command_access_mutex_lock();
int at_command_access_mutex_unlock();

class AtChannelLock {
public:
    AtChannelLock() { at_command_access_mutex_lock(); }
    ~AtChannelLock() { at_command_access_mutex_unlock(); }
    AtChannelLock(const AtChannelLock&) = delete;
    AtChannelLock& operator=(const AtChannelLock&) = delete;
};

// 115200 8N1, raw apart from the input CR-to-LF translation the reply parsers rely on.
void termios_setup(int fd);
// Probes the ports (lock held): 1 the AT port was found and is open, 0 not.
int check_modem();
void closeSerialPort();
// 1 the AT port is usable (re-probing when it has gone), 0 not. Lock held.
int checkSerialInterface();

// One exchange: the command with CR LF, one read a second later. The reply (line feeds as
// tabs, at most 1023 bytes and size - 1) in reply. 1 a reply was read, 0 none or no port.
int sendATCommand(const char* command, char* reply, size_t size);

// The token after the prefix's first occurrence (blanks and tabs skipped, up to a blank, tab,
// line feed or the end, at most 49 characters) into output (modemTextSize bytes).
// The prefix length, or 0 (output empty) when the prefix is missing.
int extractString(const char* reply, const char* prefix, char* output);

// What a failed re-probe reports (the modem-failure status); main wires it.
using ModemFailureSink = void (*)();
void setModemFailureSink(ModemFailureSink sink);
