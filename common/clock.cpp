/*
 * Shortens long waits by one shared divisor, set at program start and replaceable through
 * setDivisor while other threads call scaled.
 */
#include "clock.h"

#include <atomic>
#include <cstdlib>

namespace gwclock {
namespace {

int readDivisor()
{
#ifdef GATEWAY_TEST_HOOKS
    if (const char* text = std::getenv("GATEWAY_TIME_DIVISOR")) {
        int value = std::atoi(text);
        if (value >= 1)
            return value;
    }
#endif
    return 1;
}

std::atomic<int> currentDivisor{readDivisor()};

} // namespace

milliseconds scaled(milliseconds period)
{
    // Whole-number division: 70 s by 60 gives 1166 ms, while 30 ms by 60 gives 0 and is raised to
    // 1 ms.
    auto result = period / currentDivisor.load();
    return result.count() < 1 ? milliseconds(1) : result;
}

int divisor()
{
    return currentDivisor.load();
}

void setDivisor(int value)
{
    // Values below 1 become 1, which keeps scaled from dividing by zero.
    currentDivisor.store(value < 1 ? 1 : value);
}

std::chrono::steady_clock::time_point now()
{
    return std::chrono::steady_clock::now();
}

} // namespace gwclock
