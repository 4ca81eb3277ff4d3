// Update-state store: the one-row file_info_table of upgradelog.db (file transfer state, the
// transfer failure counts, the software version tag), kept across restarts. Every operation
// takes the named semaphore, opens the file, runs its statements, closes the file and gives the
// semaphore back; without an open semaphore (before the start-up init, after the close) an
// operation does nothing. Results: 1 done, 0 not done.
#pragma once

#include <cstdint>

inline constexpr const char* kUpgradeDbPath = "/opt/pellor/can_app/upgradelog.db";
inline constexpr const char* kUpgradeSemName = "/upgradedbsem";
inline constexpr const char* kUpgradeTable = "file_info_table";

// Start-up: opens and repairs the semaphore (ends the process with -1 when it cannot be given
// back), then upgardeTableCreate.
int upgradeSemaphoreAndDBInit();
// Creates the table with its row when missing, then adds missing columns with their defaults.
int upgardeTableCreate();
int runUpgradeDbVacuum();

// table must be "file_info_table"; count is twice the number of pairs (at most 40): count / 2
// column names, then as many value texts in the same order. The values are bound, the names
// must be columns of the table.
int updateUpgradeColumn(const char* table, unsigned count, ...);
// One column of file_info_table.
int updateUpgradeColumn(const char* column, const char* value);

// which 0: file_menu_failed_state, 1: file_sw_failed_state; any other which reads nothing.
// out gets the column's decimal value; it is left unchanged when nothing was read (result 0).
int readFileFailedState(uint8_t& out, int which);
int readSoftwareVersionTag(uint8_t& out);

// Before a requested restart: closeUpgradeDb waits for an operation in flight (no connection
// stays open), semaphoreClose closes the handle; the semaphore itself stays for the next run.
void closeUpgradeDb();
void semaphoreClose();
void closeUpgradeStore(); // both, in that order

// Tests: a private file and semaphore name (nullptr restores the real one); reset closes the
// handle and restores both names.
void setUpgradeStoreForTests(const char* dbPath, const char* semaphoreName);
void resetUpgradeStoreForTests();
