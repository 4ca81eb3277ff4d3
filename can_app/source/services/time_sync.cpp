#include "services/time_sync.h"

bool isTimeSynced() { return false; }
void updateUtcDateAndTime() {}
