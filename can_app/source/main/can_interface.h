// Set-up steps of the "can0" interface (bit rate, start, ip link), skipped on the virtual bus.
#pragma once

#include <initializer_list>

constexpr unsigned canBitRate = 500000;

// Runs an `ip link` step for can0; on the virtual bus it is only logged.
void runCanLinkCommand(std::initializer_list<const char*> arguments);

// Bit rate 500 kbit/s, start, transmit queue length 2048.
void configureCanInterface();
