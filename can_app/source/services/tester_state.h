// What the service-tester check shares between its two files; not for other components.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "services/tester.h"

namespace vettor {

struct CheckState {
    std::atomic<uint8_t> result{0};
    std::atomic<int32_t> stage{0};
    std::atomic<int8_t> stubStage{0};
    std::atomic<uint8_t> done{0};
    std::atomic<uint8_t> request{0};
    std::atomic<uint8_t> agentAsked{0};
};
CheckState& check();

// Guards the texts and the received flags: a check never reads a text the listener is
// replacing. Recursive, because the check's own steps take it again.
std::recursive_mutex& dataMutex();
char* text(VettorItem item); // kVettorTextSize bytes, under dataMutex
void setText(VettorItem item, const char* value);

std::string reportPath();
std::string stubPath();

} // namespace vettor
