// Update-state store (upgradelog.db) and its semaphore.
#pragma once

int upgradeSemaphoreAndDBInit();
int runUpgradeDbVacuum();
int updateUpgradeColumn(const char* column, const char* value);
void closeUpgradeStore();
