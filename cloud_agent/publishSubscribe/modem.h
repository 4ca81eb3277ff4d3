// The cellular link: ModemManager off, the PPP peer file and chat script installed and adapted,
// pon run until ppp0 is up, ppp0 made the default route; and the modem's identity, sent to the
// CAN program as pellorModemData.
#pragma once

#include "publishSubscribe/shared_text.h"
#include "sendATCommand/at_channel.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace modempaths {
inline constexpr const char* deliveredPeer = "/opt/pellor/can_app/config/modem/provider_korvex";
inline constexpr const char* deliveredChat = "/opt/pellor/can_app/config/modem/korvex.chat";
inline constexpr const char* deliveredPon = "/opt/pellor/can_app/config/modem/pon";
inline constexpr const char* deliveredPoff = "/opt/pellor/can_app/config/modem/poff";
inline constexpr const char* peersDir = "/etc/ppp/peers";
inline constexpr const char* peer = "/etc/ppp/peers/provider_korvex";
inline constexpr const char* peerWork = "/etc/ppp/peers/temp.txt";
inline constexpr const char* chatDir = "/etc/chatscripts";
inline constexpr const char* chat = "/etc/chatscripts/korvex.chat";
inline constexpr const char* pon = "/usr/bin/pon";
inline constexpr const char* poff = "/usr/bin/poff";
inline constexpr const char* maker = "/sys/bus/usb/devices/1-1/manufacturer";
inline constexpr const char* mmService = "/usr/share/dbus-1/system-services/org.freedesktop.ModemManager1.service";
inline constexpr const char* mmPolicy = "/etc/dbus-1/system.d/org.freedesktop.ModemManager1.conf";
inline constexpr const char* mmInit = "/etc/init.d/S44modem-manager";
inline constexpr const char* mmInitOff = "/etc/init.d/K44ModemManager";
} // namespace modempaths

// Written at start (before the worker threads) and after a modem reset; read by the network
// report and the service-tester answer.
extern SharedText imei;
extern SharedText simNum;
extern SharedText imeisv;
extern std::atomic<uint8_t> imeiLength;

void connect4GModem();
void configure4GModem();
void checkCellularDevices();
// Writes newLine (with its line end) in place of every line of the installed peer file that
// holds "dev/tty".
void replace_line_in_file(const char* newLine);
void getCellularModemData();

// The lines appended to the chat script. Only an APN of [A-Za-z0-9.-] and a dial number of
// [0-9*#+,] are used (another value would change what chat sends); others count as unset.
std::string chatScriptLines(const char* apnValue, const char* dialValue);

// {"event":"pellorModemData", ...} with the signal text, at most 126 characters.
std::string pellorModemDataText(const char* signal);
int sendToPellorModemData(const char* signal);

// The modem-failure status (5); main hands it to the AT channel.
void reportModemFailure();

// Fixed command lines of the link set-up (the shell runs them; no outside value is in them).
// 0 the command ended with status 0; output, when given, gets its first 1023 bytes.
using ModemCommandRunner = int (*)(const char* commandLine, std::string* output);
int runModemCommand(const char* commandLine, std::string* output = nullptr);
// Unit tests only; nullptr restores the shell.
void setModemCommandRunnerForTests(ModemCommandRunner runner);
