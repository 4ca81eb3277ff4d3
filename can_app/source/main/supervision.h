// Process frame of canbridge: shared process state, CAN recovery, health signal, exits.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> currentCanSocket;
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
int isRestartRequested();
void setRestartRequested(int value);
void processHealthSignal();
[[noreturn]] void threadKill(const char* threadName);
