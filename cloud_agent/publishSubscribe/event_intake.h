// What the agent does with a text received on the event signal or the UI signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr size_t workingCopySize = 112640; // at most 112,639 characters are handed on

extern std::atomic<uint32_t> globalSerialDbusMsg;
extern std::atomic<uint8_t> isForwardEnabled;
extern std::atomic<uint8_t> isBrandIgnored;
extern std::atomic<uint8_t> isMenuFW_updateNotified;

// joinResult is the argument join's result (0 joined, -1 no or non-string arguments).
void handleEventSignal(uint32_t serial, int joinResult, const std::string& text);
void handleUiSignal(uint32_t serial, int joinResult, const std::string& text);

void resetIntakeStateForTests();
