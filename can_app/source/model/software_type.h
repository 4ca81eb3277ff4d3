// The software type: the customer edition 1..4 of the fryer's UI software, derived from the
// UIB major version. A change of edition against the stored tag ends the cloud agent, which the
// board's supervisor starts again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The edition of a UIB major version (the major taken as a signed byte): 10..14 -> 1,
// 20..29 -> 2, 1..5 -> 3, 17 -> 4, anything else 1.
uint8_t softwareTypeForMajor(uint8_t major);

// Derives the type from a UIB major, logs it, and on a change against the stored tag stores the
// new tag and ends the cloud agent. Runs on the CAN receive thread; takes no model lock.
void setSoftwareType(uint8_t major);
uint8_t getSoftwareType(); // 1 at start

// Ends every process of that exact name: one "pidof NAME", then SIGKILL to each pid it printed
// (never this process). Returns the number of processes signalled.
int killProcessesNamed(const char* name);
// killProcessesNamed("cloudagent").
int endCloudAgent();
// The pids of a pidof output line; anything that is not a plain pid above 1 is skipped.
std::vector<pid_t> parsePidofLine(const std::string& line);

// Seams for tests. The stored tag: read gives 1 and the tag, or 0 when none could be read;
// empty functions restore the real store. The cloud-agent stop: once this is called the real
// stop never runs again in the process (an empty function stops nothing), so no test can
// signal a real cloudagent by restoring it.
void setSoftwareTagStoreForTests(std::function<int(uint8_t&)> read, std::function<int(const char*)> write);
void setCloudAgentStopperForTests(std::function<void()> stopper);
void resetSoftwareTypeForTests();
