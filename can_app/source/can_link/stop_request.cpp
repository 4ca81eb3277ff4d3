/*
 * Answers whether the program should stop, from an atomic flag and the existence of a file whose
 * path can be replaced under a mutex.
 */
#include "can_link/stop_request.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> restartRequested{0};
constexpr const char* defaultCloseRequestPath = "/opt/pellor/can_app/closeCanPort.txt";
std::mutex pathMutex;
std::string closeRequestFile = defaultCloseRequestPath;

} // namespace

int isRestartRequested()
{
    return restartRequested.load();
}

void setRestartRequested(int value)
{
    restartRequested.store(value);
}

const char* closeRequestPath()
{
    // The lock covers only this call; the returned pointer is valid until setCloseRequestPath
    // changes the string.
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
    // Existence alone counts; the file is never opened.
    std::lock_guard<std::mutex> lock(pathMutex);
    return access(closeRequestFile.c_str(), F_OK) == 0;
}

bool isStopRequested()
{
    // The flag comes first, which saves the file lookup once it is set.
    return isRestartRequested() != 0 || isCloseRequestPresent();
}
