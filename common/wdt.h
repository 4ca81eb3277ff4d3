// Heartbeat module: a thread writes the system uptime to /tmp/wdt/<name> every 5 s
// for the board's supervisor.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> FORCE_SW_RESET;

// Body of the heartbeat thread; never returns.
[[noreturn]] void WatchdogTask(const char* name);

// One beat into /tmp/wdt/<name>.
void write_wdt_timestamp(const char* name);

// Stops the beats for good, so the supervisor sees the program as hung; never returns.
[[noreturn]] void software_reset();

// The beat itself, with the folder and the uptime source as parameters (used by tests).
bool writeHeartbeat(const char* folder, const char* name, const char* uptimePath);
