// The one clock seam for long timers (70 s, 120 s, 300 s, 1800 s ...).
// In the shipped build the divisor is always 1. A build with GATEWAY_TEST_HOOKS reads
// GATEWAY_TIME_DIVISOR once, so end-to-end tests run those timers in seconds.
#pragma once

#include <chrono>

namespace gwclock {

using std::chrono::milliseconds;

// The duration a long timer really waits: period / divisor (at least 1 ms).
milliseconds scaled(milliseconds period);

int divisor();
void setDivisor(int value); // unit tests

// Monotonic time: waits never follow a clock that is set back.
std::chrono::steady_clock::time_point now();

} // namespace gwclock
