#include "can_link/can_socket.h"

#include "can_link/can_filter.h"
#include "log.h"
#include "unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/can/raw.h>
#include <mutex>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// -1: no socket open. The number stays the same across a recovery (see can_reopen).
std::atomic<int> canSocketFd{-1};
std::atomic<bool> virtualBus{false};
std::atomic<bool> closedForStop{false};
std::atomic<uint8_t> canCommLost{1};

// The receive filter as the kernel would apply it, for the virtual bus.
std::mutex filterMutex;
std::vector<struct can_filter> virtualFilter;

std::string virtualBusFolder = "/run/vcan/";

std::string virtualBusPath(const char* interfaceName)
{
    return virtualBusFolder + interfaceName;
}

// Joins the virtual bus when its hub listens; -1 otherwise.
int connectVirtualBus(const char* interfaceName)
{
    std::string path = virtualBusPath(interfaceName);
    struct sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    LOG_INFO("no SocketCAN in this kernel: joined the virtual CAN bus %s", path.c_str());
    return fd;
}

// Opens and binds a socket on the interface, with an empty receive filter; -1 on failure.
int openCanSocket(const char* interfaceName, bool& isVirtual)
{
    isVirtual = false;
    int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        int saved = errno;
        if (saved == EAFNOSUPPORT) {
            fd = connectVirtualBus(interfaceName);
            if (fd >= 0) {
                isVirtual = true;
                return fd;
            }
        }
        errno = saved;
        logSystemError("In can socket open");
        return -1;
    }
    struct ifreq request {};
    std::strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFINDEX, &request) < 0) {
        logSystemError("SIOCGIFINDEX");
        close(fd);
        return -1;
    }
    // Nothing is received until the receive thread installs its list.
    setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
    struct sockaddr_can address {};
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) < 0) {
        logSystemError("can bind error");
        close(fd);
        return -1;
    }
    return fd;
}

void clearVirtualFilter()
{
    std::lock_guard<std::mutex> lock(filterMutex);
    virtualFilter.clear();
}

bool passesVirtualFilter(const struct can_frame& frame)
{
    std::lock_guard<std::mutex> lock(filterMutex);
    return canFilterPasses(virtualFilter.data(), virtualFilter.size(), frame.can_id);
}

} // namespace

int can_init(const char* interfaceName)
{
    if (interfaceName == nullptr) {
        LOG_ERROR("deviceName is Null pointer");
        return -1;
    }
    int existing = canSocketFd.load();
    if (existing >= 0) {
        LOG_INFO("FD is already created");
        return existing;
    }
    bool isVirtual = false;
    int fd = openCanSocket(interfaceName, isVirtual);
    if (fd < 0)
        return -1;
    clearVirtualFilter();
    virtualBus.store(isVirtual);
    closedForStop.store(false);
    canSocketFd.store(fd);
    return fd;
}

int can_reopen(const char* interfaceName)
{
    int old = canSocketFd.load();
    if (old < 0)
        return can_init(interfaceName);
    bool isVirtual = false;
    int fd = openCanSocket(interfaceName, isVirtual);
    if (fd < 0)
        return -1;
    clearVirtualFilter();
    // The old socket is closed by dup2 itself; its number is never free in between.
    if (dup2(fd, old) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    close(fd);
    virtualBus.store(isVirtual);
    return old;
}

int can_close()
{
    int fd = canSocketFd.load();
    if (fd < 0)
        return 0;
    // The other threads may still write to the number until the process ends: it gets
    // /dev/null in place of the socket (dup2 closes the socket), so it is never free for reuse.
    UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid() || dup2(devNull.get(), fd) < 0)
        return -1;
    closedForStop.store(true);
    canSocketFd.store(-1);
    return 0;
}

bool canIsClosed()
{
    return closedForStop.load();
}

bool canIsVirtualBus()
{
    return virtualBus.load();
}

bool canKernelHasSocketCan()
{
    static const bool hasCan = [] {
        int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        if (fd >= 0)
            close(fd);
        return fd >= 0 || errno != EAFNOSUPPORT;
    }();
    return hasCan;
}

bool canSetFilters(const canid_t* ids, size_t count)
{
    std::vector<struct can_filter> filters(count);
    for (size_t i = 0; i < count; ++i) {
        filters[i].can_id = ids[i];
        filters[i].can_mask = 0xFFFF;
    }
    if (virtualBus.load()) {
        std::lock_guard<std::mutex> lock(filterMutex);
        virtualFilter = std::move(filters);
        return true;
    }
    int fd = canSocketFd.load();
    return setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(),
                      static_cast<socklen_t>(filters.size() * sizeof(struct can_filter))) == 0;
}

CanWaitResult canWaitFrame(int fd, std::chrono::milliseconds timeout, struct can_frame& frame, long& got, int wakeFd)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::microseconds(0);
        struct timeval wait {};
        wait.tv_sec = static_cast<time_t>(left.count() / 1000000);
        wait.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (wakeFd >= 0)
            FD_SET(wakeFd, &readable);
        int ready = select(std::max(fd, wakeFd) + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0)
            return CanWaitResult::Error;
        if (ready == 0)
            return CanWaitResult::Timeout;
        if (wakeFd >= 0 && FD_ISSET(wakeFd, &readable))
            return CanWaitResult::Woken;
        std::memset(&frame, 0, sizeof frame);
        got = read(fd, &frame, sizeof frame);
        if (!virtualBus.load())
            return CanWaitResult::Frame;
        if (got == 0) {
            // The hub has gone: for the program this is a failed link.
            errno = ENOTCONN;
            return CanWaitResult::Error;
        }
        if (got > 0 && !passesVirtualFilter(frame))
            continue;
        return CanWaitResult::Frame;
    }
}

bool canFrameIsGood(long got, const struct can_frame& frame)
{
    return got > 0 && frame.can_id != 0 && frame.can_dlc <= CAN_MAX_DLEN;
}

bool canWriteFrame(int fd, const struct can_frame& frame)
{
    struct can_frame out {};
    out.can_id = frame.can_id;
    out.can_dlc = frame.can_dlc;
    // Bytes past the length go out as zero.
    std::memcpy(out.data, frame.data, frame.can_dlc <= CAN_MAX_DLEN ? frame.can_dlc : CAN_MAX_DLEN);
    return write(fd, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
}

int canSocketInUse()
{
    return canSocketFd.load();
}

void canSetVirtualBusFolderForTests(const char* folder)
{
    virtualBusFolder = folder;
}

void setCanCommLost(uint8_t value)
{
    canCommLost.store(value);
}

uint8_t isCanCommLost()
{
    return canCommLost.load();
}
