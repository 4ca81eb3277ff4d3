// The Wi-Fi interface and its signal: the wireless interface's name, the signal bars and the
// GATEWAY_INFO kind-2 frame with bars, level and noise.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kWifiSignalTextSize = 512;

// The last wireless interface of the system into name (at least 16 bytes): 1, or -1 when none.
int getWirelessInterfaceName(char* name);
// 1 when the interface answers the wireless protocol-name request, else 0.
int isWirelessInterface(const char* interfaceName);

// Measures the signal of the wireless interface and writes the signal text into text
// (kWifiSignalTextSize bytes); keeps the bars. -1, text untouched, when no socket could be opened
// or the statistics could not be read.
int getWifiSignal(char* text);
// getWifiSignal, then the kind-2 frame with the values read back from the text (0, 0, 0 when the
// measurement failed); the frame sender's result.
int sendWifiSignal();
// The bars of the last measurement (2 to 5), 0 before the first.
uint8_t getWifiSignalBars();
// Bars of a level in dBm: -73 and above 5, down to -83 4, down to -94 3, below 2.
uint8_t wifiBarsForLevel(int level);

// One level sample of the interface for the network check, in dBm: 0 with the sample; -1 when no
// socket could be opened or the statistics request failed (both logged).
int sampleWifiLevel(const char* interfaceName, int& level);

void resetWifiSignalForTests();
