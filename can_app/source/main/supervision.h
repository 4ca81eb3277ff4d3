// Process frame of canbridge: shared process state, CAN recovery, health signal, exits.
#pragma once

#include <atomic>
#include <cstdint>

#include "can_link/can_link_sinks.h" // currentCanSocket
#include "can_link/stop_request.h"   // the restart flag

extern std::atomic<int8_t> canResetCount;
extern std::atomic<uint8_t> startupComplete;

uint8_t read_vat_id();
int validSystemCfgInfo();
int checkSelfRestartFile();
int can_client_message_queue_init();
void resetCanDev();
void canStatusCheck();
void clearCanResetCount();
int getCanSocket();
void processHealthSignal();
[[noreturn]] void threadKill(const char* threadName);
