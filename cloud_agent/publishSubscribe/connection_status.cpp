/*
 * Builds the connection status event as JSON and passes it to the agent's one D-Bus sender. Both
 * sending functions share g_ConnectionStatus under one lock: the first skips an unchanged status,
 * the second repeats the remembered one.
 */
#include "publishSubscribe/connection_status.h"

#include "log.h"
#include "publishSubscribe/dbus_link.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

std::atomic<int> g_ConnectionStatus{STATUS_NOT_SENT};

namespace {
// The test, the text and the update are one step, so a change is sent once.
std::mutex statusMutex;
}

std::string iotStatusText(std::int64_t timestamp, int status)
{
    char text[1024];
    // The timestamp is a JSON number but the status a quoted string: status 1 gives "status":"1".
    std::snprintf(text, sizeof text, "{\"event\":\"IoTConnectionStatus\",\"timestamp\":%" PRId64 ",\"status\":\"%d\"}",
                  timestamp, status);
    return text;
}

int sendIotStatus(int status)
{
    std::lock_guard<std::mutex> lock(statusMutex);
    LOG_INFO("%s %d: status %d g_ConnectionStatus %d\n", __func__, __LINE__, status, g_ConnectionStatus.load());
    if (status == g_ConnectionStatus.load())
        return 0;
    std::string text = iotStatusText(time(nullptr), status);
    LOG_INFO("sending connectionInfo val :%d to can_app [%s]\n", status, text.c_str());
    // Sent with the lock held, so a sender must not call back into these functions: the mutex is
    // not recursive.
    int result = notifyStatusWrapper(text.c_str());
    g_ConnectionStatus.store(status);
    return result;
}

int sendIotStatusForsed()
{
    std::lock_guard<std::mutex> lock(statusMutex);
    int status = g_ConnectionStatus.load();
    std::string text = iotStatusText(time(nullptr), status);
    LOG_INFO("sending connectionInfo val :%d to can_app [%s]\n", status, text.c_str());
    return notifyStatusWrapper(text.c_str());
}
