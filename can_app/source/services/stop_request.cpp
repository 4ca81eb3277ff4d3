/*
 * Tells whether the program should stop: either a restart was requested in memory or a marker file
 * exists. The file's path is replaceable and guarded by a mutex.
 */
#include "services/stop_request.h"

#include <mutex>
#include <string>
#include <unistd.h>

#include "main/supervision.h"

namespace {

constexpr const char* defaultCloseRequestPath = "/opt/pellor/can_app/closeCanPort.txt";
std::mutex pathMutex;
std::string closeRequestFile = defaultCloseRequestPath;

} // namespace

const char* closeRequestPath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return closeRequestFile.c_str();
}

void setCloseRequestPath(const char* path)
{
    std::lock_guard<std::mutex> lock(pathMutex);
    closeRequestFile = path != nullptr ? path : defaultCloseRequestPath;
}

bool isCloseRequestPresent()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    // Only existence counts; the file's content is never read.
    return access(closeRequestFile.c_str(), F_OK) == 0;
}

bool isStopRequested()
{
    return isRestartRequested() != 0 || isCloseRequestPresent();
}
