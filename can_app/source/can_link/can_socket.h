// The CAN socket: SocketCAN on "can0", or the virtual bus when the kernel has no CAN.
#pragma once

#include <chrono>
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
// `got` holds the read's byte count (0 or less for a bad read). A readable wakeFd (when not -1)
// ends the wait with Woken before the socket is read; the wake is left for its owner to clear.
CanWaitResult canWaitFrame(int fd, std::chrono::milliseconds timeout, struct can_frame& frame, long& got,
                           int wakeFd = -1);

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
