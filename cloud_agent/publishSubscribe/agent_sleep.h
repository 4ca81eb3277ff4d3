// Every pause of the agent goes through here, so unit tests can run the pacing of the
// publish and drain loops without waiting. Long timers also pass gwclock::scaled.
// A pause ends at once at the stop request, so the agent stops within a moment.
#pragma once

#include <chrono>

using AgentSleepFunction = void (*)(std::chrono::milliseconds);

// True when the whole pause passed, false when the stop request cut it short (or had come).
bool agentSleep(std::chrono::milliseconds period);

// The stop request: sets threadExit and wakes every pause.
void requestAgentStop();
bool agentStopRequested();

// Unit tests only; nullptr restores the real sleep.
void setAgentSleepForTests(AgentSleepFunction function);
