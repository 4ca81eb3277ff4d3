// The CAN socket: SocketCAN on "can0", or the virtual bus when the kernel has no CAN.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <linux/can.h>

int can_init(const char* interfaceName);
// Closes the socket for a stop of the program: its number stays taken (by /dev/null) until the
// process ends, as other threads may still hold it. 0 done (also when none is open), -1 failed.
int can_close();
// True after can_close: the receive and send threads only idle until the process ends.
bool canIsClosed();
// Replaces the open socket by a new one on the same descriptor number, so a thread that still
// holds the number never writes into a file that reused it. -1 on failure.
int can_reopen(const char* interfaceName);

// True when the socket in use is the virtual bus (its libsocketcan and ip steps are skipped).
bool canIsVirtualBus();

// False when creating a CAN socket fails with EAFNOSUPPORT: then only the virtual bus can serve.
bool canKernelHasSocketCan();

// Installs exact-match filters (mask 0xFFFF) for the identifiers; false on failure.
bool canSetFilters(const canid_t* ids, size_t count);

enum class CanWaitResult { Frame, Timeout, Error, Woken };
// Waits for one frame that passes the filter; a frame that does not pass never ends the wait.
// Frames already in the socket are read without waiting; only an empty socket is waited for.
// `got` holds the read's byte count (0 or less for a bad read). A readable wakeFd (when not -1)
// ends a wait with Woken (while dropped frames keep coming, it is looked at every 64 frames);
// the wake is left for its owner to clear.
CanWaitResult canWaitFrame(int fd, std::chrono::milliseconds timeout, struct can_frame& frame, long& got,
                           int wakeFd = -1);

// The signal that wakes a thread whose waits block in the read itself.
inline constexpr int kCanWakeSignal = SIGUSR2;
// From now on the calling thread's waits with a wake descriptor block in the read itself (one
// system call per frame, the time-out set on the socket). Whoever writes that descriptor must
// then also send the thread kCanWakeSignal, again and again until it answers, since a signal
// that comes just before the read does not end it. Installs a handler that does nothing.
void canWaitInReadOnThisThread();
// True while such a read of the calling thread holds frames it took from the socket but has
// not handed out yet (the next waits hand them out first).
bool canWaitHoldsFrames();

// A frame the program takes: the read gave bytes, the identifier is not 0, the length at most 8.
bool canFrameIsGood(long got, const struct can_frame& frame);

// Writes one whole frame; true when all 16 bytes were taken.
bool canWriteFrame(int fd, const struct can_frame& frame);

// The descriptor of the open socket, -1 when none; its number survives a recovery.
int canSocketInUse();

// Tests put the virtual bus's socket in their own folder (path: folder + interface name).
void canSetVirtualBusFolderForTests(const char* folder);

void setCanCommLost(uint8_t value);
uint8_t isCanCommLost();
