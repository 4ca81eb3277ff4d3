#include "can_link/can_socket.h"

#include "can_link/can_filter.h"
#include "can_link/can_socket_internal.h"
#include "log.h"
#include "unique_fd.h"

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/can/raw.h>
#include <mutex>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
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

// The receive filter as the kernel would apply it, for the virtual bus. Every entry is an exact
// match on the identifier's low 16 bits (mask 0xFFFF), so a table by those bits answers at once.
std::mutex filterMutex;
std::bitset<0x10000> virtualFilter;

// Changes whenever another socket takes the number (open, recovery, close).
std::atomic<uint32_t> socketGeneration{0};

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
    virtualFilter.reset();
}

} // namespace

bool canPassesVirtualFilter(const struct can_frame& frame)
{
    if ((frame.can_id & CAN_ERR_FLAG) != 0)
        return false;
    std::lock_guard<std::mutex> lock(filterMutex);
    return virtualFilter.test(frame.can_id & 0xFFFF);
}

uint32_t canSocketGeneration()
{
    return socketGeneration.load();
}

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
    ++socketGeneration;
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
    ++socketGeneration;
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
    ++socketGeneration;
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
    if (virtualBus.load()) {
        std::lock_guard<std::mutex> lock(filterMutex);
        virtualFilter.reset();
        for (size_t i = 0; i < count; ++i)
            virtualFilter.set(ids[i] & 0xFFFF);
        return true;
    }
    std::vector<struct can_filter> filters(count);
    for (size_t i = 0; i < count; ++i) {
        filters[i].can_id = ids[i];
        filters[i].can_mask = 0xFFFF;
    }
    int fd = canSocketFd.load();
    return setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(),
                      static_cast<socklen_t>(filters.size() * sizeof(struct can_filter))) == 0;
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
    // Called for every frame: a store that changes nothing is left out.
    if (canCommLost.load(std::memory_order_relaxed) != value)
        canCommLost.store(value);
}

uint8_t isCanCommLost()
{
    return canCommLost.load();
}
