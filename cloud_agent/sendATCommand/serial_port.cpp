// Finding the modem's ports and keeping the AT port open.
#include "sendATCommand/at_channel.h"

#include "clock.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "unique_fd.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Holds the plain /dev path, to which agentPath is applied at each use; empty until a probe finds
// the port.
char actualSerialInterfaceAT[serialPathSize];
int serial_fd_AT = -1;
char actualSerialInterfacePPP[serialPathSize];
int modemType = 0;

namespace {

std::mutex atMutexId;
std::atomic<ModemFailureSink> failureSink{nullptr};
// Ten ttyACM and ten ttyUSB names; portPath relies on this sum.
constexpr int portCount = 20;
constexpr int checkAttempts = 3;

std::string portPath(int index)
{
    char path[serialPathSize];
    // The ttyACM names count up and the ttyUSB names down: index 9 is ttyACM9, 10 is ttyUSB9, 19
    // is ttyUSB0.
    if (index <= 9)
        std::snprintf(path, sizeof path, "/dev/ttyACM%d", index);
    else
        std::snprintf(path, sizeof path, "/dev/ttyUSB%d", portCount - 1 - index);
    return path;
}

void setPath(char (&field)[serialPathSize], const std::string& path)
{
    std::snprintf(field, sizeof field, "%s", path.c_str());
}

// Takes ownership of fd. The old port is closed first, because overwriting serial_fd_AT would lose
// its descriptor.
void takeAtPort(const std::string& path, int fd)
{
    closeSerialPort();
    setPath(actualSerialInterfaceAT, path);
    serial_fd_AT = fd;
}

// Whether ppp0 is up: a port that answers without "OK" is then taken as the AT port, since
// the data port is busy with the link.
bool pppInterfaceUp()
{
    // Serves the ioctl as a handle to the network interfaces; nothing is sent through it.
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        LOG_ERROR("Failed to open socket for interface check: %s", std::strerror(errno));
        return false;
    }
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "ppp0", IFNAMSIZ - 1);
    // Also fails when ppp0 does not exist, which counts as not up.
    if (ioctl(sock.get(), SIOCGIFFLAGS, &request) < 0) {
        LOG_ERROR("Failed to get ppp0 interface flags: %s", std::strerror(errno));
        return false;
    }
    if ((request.ifr_flags & IFF_UP) != 0) {
        LOG_INFO("ppp0 interface is up");
        return true;
    }
    LOG_INFO("ppp0 interface is down");
    return false;
}

} // namespace

int at_command_access_mutex_lock()
{
    // A plain mutex, not recursive: a thread holding it must not call sendATCommand, which locks
    // it again.
    atMutexId.lock();
    return 0;
}

int at_command_access_mutex_unlock()
{
    atMutexId.unlock();
    return 0;
}

void setModemFailureSink(ModemFailureSink sink)
{
    // Atomic, so the sink can be set while another thread is probing.
    failureSink.store(sink);
}

void termios_setup(int fd)
{
    termios options;
    std::memset(&options, 0, sizeof options);
    // Starts from the port's present settings, so flags not named below keep their state.
    tcgetattr(fd, &options);
    cfsetispeed(&options, B115200);
    cfsetospeed(&options, B115200);
    options.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    // Without ICANON a read returns the bytes at hand instead of waiting for a full line; ECHO off
    // keeps the modem's output from being sent back to it.
    options.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    options.c_iflag &= ~(IXON | IXOFF | IXANY);
    options.c_oflag &= ~OPOST;
    if (tcsetattr(fd, TCSANOW, &options) != 0)
        LOG_ERROR("Error with tcsetattr = %s\n", std::strerror(errno));
    // From here a read returns at once, with or without data, which is why callers sleep between
    // write and read.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Needs two ports that answer. If ttyACM0 and ttyACM2 both say OK, ttyACM0 becomes the PPP port
// with modemType 2, and ttyACM2 is kept open as the AT port. With a single OK the PPP path and
// modemType are set, but the result is 0 unless ppp0 is up and a later port answers with other
// text.
int check_modem()
{
    bool dataPortFound = false;
    for (int index = 0; index < portCount; ++index) {
        std::string path = portPath(index);
        std::string device = agentPath(path.c_str());
        if (access(device.c_str(), F_OK) != 0) {
            LOG_ERROR("%s %d Open port error : %s", __func__, __LINE__, path.c_str());
            continue;
        }
        UniqueFd port(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!port.valid()) {
            LOG_ERROR("%s %d Open port error : %s", __func__, __LINE__, path.c_str());
            continue;
        }
        LOG_INFO("Open port success : %s", path.c_str());
        termios_setup(port.get());
        if (write(port.get(), "AT\r", 3) < 0)
            LOG_ERROR("Write error - %s \n", std::strerror(errno));
        agentSleep(100ms);
        char answer[100] = {};
        // One byte of the zeroed buffer stays free, so strstr finds a terminator.
        ssize_t got = read(port.get(), answer, sizeof answer - 1);
        if (got <= 0) {
            LOG_ERROR("%s %d OK answer error : %s", __func__, __LINE__, path.c_str());
            continue;
        }
        if (std::strstr(answer, "OK") != nullptr) {
            LOG_INFO("OK answer: %s", answer);
            if (dataPortFound) {
                // release() hands the descriptor to serial_fd_AT, which must outlive this loop.
                takeAtPort(path, port.release());
                return 1;
            }
            // The first port that answers carries the link; pppd opens it, not the agent.
            dataPortFound = true;
            setPath(actualSerialInterfacePPP, path);
            // 11 is the length of "/dev/ttyACM", so the port number is left out of the comparison.
            modemType = path.compare(0, 11, "/dev/ttyACM") == 0 ? 2 : 1;
            continue;
        }
        if (dataPortFound && pppInterfaceUp()) {
            takeAtPort(path, port.release());
            return 1;
        }
        LOG_ERROR("%s %d OK answer error : %s", __func__, __LINE__, path.c_str());
    }
    return 0;
}

void closeSerialPort()
{
    // The descriptor is forgotten even if close fails, so it is not closed a second time; calling
    // this on a closed port does nothing.
    if (serial_fd_AT >= 0 && close(serial_fd_AT) != 0)
        LOG_ERROR("Error in close port : %d - %s", serial_fd_AT, std::strerror(errno));
    serial_fd_AT = -1;
}

int checkSerialInterface()
{
    for (int attempt = 0; attempt < checkAttempts; ++attempt) {
        struct stat status;
        std::string device = agentPath(actualSerialInterfaceAT);
        // The open descriptor alone proves little: when the modem restarts its device node can
        // vanish while serial_fd_AT still holds a number, and stat notices that.
        if (actualSerialInterfaceAT[0] != '\0' && stat(device.c_str(), &status) == 0 && S_ISCHR(status.st_mode)
            && serial_fd_AT >= 0)
            return 1;
        // The modem's ports come back some seconds after it restarts.
        agentSleep(gwclock::scaled(1s));
        agentSleep(gwclock::scaled(5s));
        // Closed before probing, as the old descriptor belongs to a port that may be gone and
        // check_modem opens the ports anew.
        closeSerialPort();
        if (check_modem() == 0) {
            // Runs once for each failed probe, so up to three times a call, and with the channel
            // lock held: the sink must not start an AT exchange.
            if (ModemFailureSink sink = failureSink.load())
                sink();
        }
    }
    return 0;
}
