#include "publishSubscribe/tester_stats.h"

#include "publishSubscribe/dbus_link.h"

#include <cstdio>

// The gathering itself comes with the service-tester work.
void gatherVettorStat()
{
}

void gatherVettorSignalData()
{
}

int sendToPellorVettorData(const char* eventName, const char* body)
{
    char text[2048];
    std::snprintf(text, sizeof text, "{\"event\":\"%s\", %s}", eventName, body);
    return notifyStatusWrapper(text);
}
