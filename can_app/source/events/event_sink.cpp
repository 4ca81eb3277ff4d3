/*
 * Formats event texts within a fixed size, hands them to the D-Bus sender and supplies their
 * epoch. A text that cannot be formatted comes back empty and the send step refuses empty text, so
 * callers can chain the two without a check in between. Both replaceable functions are copied
 * under one mutex and called after it is released.
 */
#include "events/event_sink.h"

#include "common/log.h"
#include "dbus/dbus_link.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Leaf lock: only guards the two seams.
std::mutex seamMutex;
std::function<void(const std::string&)> testSink;
std::function<std::int64_t()> testClock;

} // namespace

int sendEventText(const std::string& text)
{
    if (text.empty()) {
        return 4; // nothing built, nothing sent
    }
    std::function<void(const std::string&)> sink;
    {
        // Calling the copy outside the lock lets a sink use the setters itself without a deadlock.
        std::lock_guard<std::mutex> lock(seamMutex);
        sink = testSink;
    }
    if (sink) {
        sink(text);
        return 0;
    }
    return sendDbusSignalToAgent(text.c_str());
}

std::string formatEventText(const char* format, ...)
{
    char buffer[kEventTextSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, without the zero byte: 2047 still fits, 2048 is
    // refused instead of being sent cut off.
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
        LOG_ERROR("event text too long (%d), not sent", length);
        return {};
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::int64_t eventEpochNow()
{
    std::function<std::int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        clock = testClock;
    }
    return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void setEventSinkForTests(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    testSink = std::move(sink);
}

void setEventClockForTests(std::function<std::int64_t()> clock)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    testClock = std::move(clock);
}
