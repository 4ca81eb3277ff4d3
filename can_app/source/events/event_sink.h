// The one way event texts leave canbridge: sendDbusSignalToAgent, or a test sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Event texts are built into buffers of this size.
inline constexpr size_t kEventTextSize = 2048;

// Sends one text; the send result (0 sent) is returned, callers mostly ignore it.
int sendEventText(const std::string& text);

// printf-style text of at most kEventTextSize - 1 characters; empty when it would not fit.
std::string formatEventText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// EPOCH of the envelope events: whole seconds since 1970 (64 bits on the board too).
std::int64_t eventEpochNow();

// Test seams: when set, texts go to the sink instead of D-Bus, and the epoch comes from the
// clock. An empty function restores the real one.
void setEventSinkForTests(std::function<void(const std::string&)> sink);
void setEventClockForTests(std::function<std::int64_t()> clock);
