// The persistent run-time counter: one count per five minutes of process run time.
#pragma once

#include <cstdint>

void updateRunTimeCounter();
uint32_t getRunTimeCount();

// Tests point the two files elsewhere and start a fresh run (nullptr: the real paths).
void setRunTimeCounterPaths(const char* path, const char* backupPath);
void resetRunTimeCounter();
