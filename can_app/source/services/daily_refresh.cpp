/*
 * Runs a refresh of versions, menus and status once a day, after 04:00 local time. deviceReset has
 * to be called repeatedly: a call within the minute 04:00 arms the refresh, and a later call runs
 * it when no filtration is active. Clock and action are replaceable hooks.
 */
#include "services/daily_refresh.h"

#include <atomic>

#include "config/fryer_config.h"
#include "log.h"
#include "model/filtration.h"
#include "requests/can_requests.h"
#include "services/gateway_info.h"
#include "services/time_sync.h"
#include "services/timer.h"

namespace {

bool realLocalTime(struct tm& local)
{
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        LOG_ERROR("The time() function failed");
        return false;
    }
    if (localtime_r(&now, &local) == nullptr) {
        LOG_ERROR("The localtime() function failed");
        return false;
    }
    return true;
}

std::atomic<LocalTimeSource> clockSource{realLocalTime};
std::atomic<void (*)()> refreshAction{runDailyRefresh};
int dailyRefreshArmed = 0;

} // namespace

void setDailyRefreshClock(LocalTimeSource source)
{
    clockSource.store(source != nullptr ? source : realLocalTime);
}

void setDailyRefreshAction(void (*action)())
{
    refreshAction.store(action != nullptr ? action : runDailyRefresh);
}

void resetDailyRefresh()
{
    dailyRefreshArmed = 0;
}

int isDailyRefreshArmed()
{
    return dailyRefreshArmed;
}

void runDailyRefresh()
{
    // Set first, because the version and menu requests below block, possibly until a stop request.
    setTpmRequestPending(1);
    setRunTimeRequestPending(1);
    if (isNtpEnabled())
        updateUtcDateAndTime();
    LOG_INFO("Read UI,SIB,VIB Software Vesrion");
    sendSuiSoftwareVersion();
    requestSwVersion();
    LOG_INFO("Read FIB Software Vesrion");
    requestFibSoftwareVersion();
    LOG_INFO("Read Menu");
    requestMenuInfo();
}

void deviceReset()
{
    struct tm local {};
    if (!clockSource.load()(local))
        return;
    if (local.tm_hour == 4 && local.tm_min == 0) {
        LOG_INFO("The time is: %02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
        dailyRefreshArmed = 1;
    }
    // Waiting for minute 2 keeps a finished run from being armed again within 04:00. The minute
    // counts in any hour: filtration ending at 05:01 delays the refresh to 05:02.
    if (isFiltrationActive() != 0 || dailyRefreshArmed == 0 || local.tm_min < 2)
        return;
    dailyRefreshArmed = 0;
    refreshAction.load()();
}
