// can_floor [BUS_SOCKET]: the floor of reading the virtual CAN bus, for bench/can_flood. It joins
// the bus (default /run/vcan/can0) and reads every frame with one blocking read, nothing else.
// Prints "READY" once joined; at SIGTERM or SIGINT prints "FRAMES <n>" (frames read) and ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/can.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStop(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/run/vcan/can0";
    struct sockaddr_un address {};
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::fprintf(stderr, "can_floor: path too long\n");
        return 2;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "can_floor: cannot join %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    // No SA_RESTART: the signal ends the blocking read.
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("READY\n");
    std::fflush(stdout);

    unsigned long long frames = 0;
    struct can_frame frame {};
    while (stopRequested == 0) {
        ssize_t got = read(fd, &frame, sizeof frame);
        if (got == static_cast<ssize_t>(sizeof frame))
            ++frames;
        else if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    std::printf("FRAMES %llu\n", frames);
    close(fd);
    return 0;
}
