#include "stores/upgrade_store.h"

// Placeholder until the update-state store is built.
int upgradeSemaphoreAndDBInit() { return 1; }
int runUpgradeDbVacuum() { return 1; }
int updateUpgradeColumn(const char*, const char*) { return 1; }
void closeUpgradeStore() {}
