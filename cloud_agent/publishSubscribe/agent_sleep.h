// Every pause of the agent goes through here, so unit tests can run the pacing of the
// publish and drain loops without waiting. Long timers also pass gwclock::scaled.
#pragma once

#include <chrono>

using AgentSleepFunction = void (*)(std::chrono::milliseconds);

void agentSleep(std::chrono::milliseconds period);

// Unit tests only; nullptr restores the real sleep.
void setAgentSleepForTests(AgentSleepFunction function);
