// The wait for the next CAN frame. Frames already in the socket are taken without a wait; an
// empty socket is waited for. The receive thread waits in the read itself (one system call per
// frame, with the socket's receive time-out as its deadline), and is woken from it by a signal;
// every other caller reads without waiting and waits with poll().
#include "can_link/can_socket.h"
#include "can_link/can_socket_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Frames dropped by the filter in a row before the wake descriptor is looked at again.
constexpr int framesBetweenWakeChecks = 64;

thread_local bool waitsInRead = false;

// The receive time-out this thread last set on a socket (none while `value` is 0). The thread's
// objects here have no constructors, so reaching them costs nothing per frame.
struct ReadTimeout {
    int fd;
    uint32_t generation;
    std::chrono::milliseconds::rep value;
};
thread_local ReadTimeout readTimeout;

void onWakeSignal(int) {}

// True once the socket's receive time-out is `timeout` (set only when it differs).
bool setReadTimeout(int fd, std::chrono::milliseconds timeout)
{
    const uint32_t generation = canSocketGeneration();
    if (readTimeout.value == timeout.count() && readTimeout.fd == fd && readTimeout.generation == generation)
        return true;
    struct timeval value {};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    // No socket (the stop's /dev/null) or no time-out to set: the caller waits with poll().
    if (timeout.count() <= 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        readTimeout = {};
        return false;
    }
    readTimeout = {fd, generation, timeout.count()};
    return true;
}

// Waits until the socket or the wake descriptor is readable, at most until the deadline.
CanWaitResult waitReadable(int fd, int wakeFd, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        left = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(INT32_MAX));
        struct pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(watched, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return CanWaitResult::Error;
        if (ready == 0)
            return CanWaitResult::Timeout;
        if (wakeFd >= 0 && (watched[1].revents & POLLIN) != 0)
            return CanWaitResult::Woken;
        return CanWaitResult::Frame;
    }
}

// The clock of the reads that block: the coarse monotonic clock costs a fraction of the precise
// one, which matters once per frame, and its few milliseconds of lag are nothing against the
// time-out of the receive thread.
Clock::time_point coarseNow()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Clock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

bool wakePending(int wakeFd)
{
    struct pollfd watched = {wakeFd, POLLIN, 0};
    return wakeFd >= 0 && poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

// The frames a blocking read took: it waits for the first and takes every other one the socket
// already holds in the same call. They are handed out in order, before the socket is read again
// by any wait of this thread; a replaced socket's frames are dropped.
struct Batch {
    static constexpr unsigned capacity = 32;
    struct can_frame frames[capacity];
    struct iovec parts[capacity];
    struct mmsghdr messages[capacity];
    unsigned count;
    unsigned next;
    int fd;
    uint32_t generation;

    bool holds(int socket) const
    {
        return next < count && fd == socket && generation == canSocketGeneration();
    }
    long take(struct can_frame& frame)
    {
        const unsigned length = messages[next].msg_len;
        frame = frames[next++];
        // A short packet leaves the rest of the frame zero, as a read into a cleared frame does.
        if (length < sizeof frame)
            std::memset(reinterpret_cast<unsigned char*>(&frame) + length, 0, sizeof frame - length);
        return static_cast<long>(length);
    }
    int read(int socket)
    {
        count = next = 0;
        if (parts[0].iov_base == nullptr) {
            // Names and control data are never asked for, so the headers stay as set up here.
            std::memset(messages, 0, sizeof messages);
            for (unsigned i = 0; i < capacity; ++i) {
                parts[i] = {&frames[i], sizeof frames[i]};
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
        }
        int got = recvmmsg(socket, messages, capacity, MSG_WAITFORONE, nullptr);
        if (got > 0) {
            count = static_cast<unsigned>(got);
            fd = socket;
            generation = canSocketGeneration();
        }
        return got;
    }
};
thread_local Batch batch;

// One frame: a blocking read (up to the socket's time-out) or one without a wait (-1 with
// EAGAIN when the socket holds nothing). After the stop's close the number holds /dev/null,
// which is no socket: it is read plainly and gives 0 bytes.
long readFrame(int fd, struct can_frame& frame, bool block)
{
    if (batch.holds(fd))
        return batch.take(frame);
    std::memset(&frame, 0, sizeof frame);
    if (block) {
        const int got = batch.read(fd);
        if (got > 0)
            return batch.take(frame);
        if (errno != ENOTSOCK)
            return -1;
    }
    ssize_t got = recv(fd, &frame, sizeof frame, MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK)
        got = read(fd, &frame, sizeof frame);
    return static_cast<long>(got);
}

} // namespace

bool canWaitHoldsFrames()
{
    return batch.next < batch.count;
}

void canWaitInReadOnThisThread()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = onWakeSignal;
        // Other calls of the thread go on after the signal; a read with a time-out does not.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(kCanWakeSignal, &action, nullptr);
    });
    waitsInRead = true;
}

CanWaitResult canWaitFrame(int fd, std::chrono::milliseconds timeout, struct can_frame& frame, long& got, int wakeFd)
{
    // A read that blocks ends at most a whole time-out after it began. It is used while that
    // misses the deadline by no more than a hundredth of the time-out (dropped frames and a
    // signal restart it); later reads do not wait and poll() keeps the deadline.
    bool inRead = waitsInRead && wakeFd >= 0 && setReadTimeout(fd, timeout);
    auto now = [&inRead] { return inRead ? coarseNow() : Clock::now(); };
    const Clock::time_point start = now();
    const Clock::time_point deadline = start + timeout;
    auto withinSlack = [&start, timeout](Clock::time_point at) { return (at - start) * 100 <= timeout; };
    int unwaited = 0;
    for (;;) {
        got = readFrame(fd, frame, inRead);
        if (got < 0 && errno == EINTR) {
            if (wakePending(wakeFd))
                return CanWaitResult::Woken;
            inRead = inRead && withinSlack(now());
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (inRead && now() >= deadline)
                return CanWaitResult::Timeout; // the socket's time-out ran out
            inRead = false;
            unwaited = 0;
            const CanWaitResult waited = waitReadable(fd, wakeFd, deadline);
            if (waited != CanWaitResult::Frame)
                return waited;
            continue;
        }
        if (!canIsVirtualBus())
            return CanWaitResult::Frame;
        if (got == 0) {
            // The hub has gone: for the program this is a failed link.
            batch.next = batch.count;
            errno = ENOTCONN;
            return CanWaitResult::Error;
        }
        if (got < 0 || canPassesVirtualFilter(frame))
            return CanWaitResult::Frame;
        // A dropped frame is no traffic: the wait keeps its deadline and its wake.
        const Clock::time_point dropped = now();
        if (dropped >= deadline)
            return CanWaitResult::Timeout;
        inRead = inRead && withinSlack(dropped);
        if (++unwaited % framesBetweenWakeChecks == 0 && wakePending(wakeFd))
            return CanWaitResult::Woken;
    }
}
