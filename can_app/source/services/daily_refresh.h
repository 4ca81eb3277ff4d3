// The daily refresh of board versions and menus, checked every second by the timer.
#pragma once

#include <ctime>

void deviceReset();

// Seams: the local time (false: time or conversion failed, with the log line written by the
// seam) and the refresh itself. nullptr restores the real ones.
using LocalTimeSource = bool (*)(struct tm& local);
void setDailyRefreshClock(LocalTimeSource source);
void setDailyRefreshAction(void (*action)());
void resetDailyRefresh();
int isDailyRefreshArmed();

// The refresh: request rounds due, clock setting, versions, FIB version and menus.
void runDailyRefresh();
