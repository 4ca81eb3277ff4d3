// Process-wide values of the agent's start-up and stop.
#pragma once

#include "publishSubscribe/shared_text.h"

#include <atomic>
#include <cstdint>

extern char iotVersion[16];
extern std::atomic<uint8_t> threadExit; // 1 once the stop request has arrived
extern SharedText serialNumber;         // fryer.conf at start, later from events
extern SharedText brandId;              // "BRANVIK" at start, later from events
extern std::atomic<uint8_t> zepuJobStatusFile;
extern std::atomic<uint8_t> zepuRestarted;

void setLocalVersion();
void setBrandId();
