// What the receive and send threads ask of the layers above the CAN link; main wires them
// before the threads start. An unset sink does nothing (a query answers false).
#pragma once

#include <atomic>
#include <cstdint>
#include <linux/can.h>

#include "common/sink_default.h"

// The socket in force: main and the CAN recovery set it, the threads refresh theirs from it.
extern std::atomic<int> currentCanSocket;

struct CanLinkSinks {
    // Every good frame, from the bus or from the local queue: the dispatcher.
    void (*frameReceived)(const struct can_frame& frame) = sinkdefault::nothing;
    // A file transfer from the fryer reads the socket itself meanwhile.
    bool (*fileReceiveActive)() = sinkdefault::nothing;
    void (*healthPacket)() = sinkdefault::nothing;
    void (*errorPacket)(int8_t frypotId, uint16_t errorCode, int errorType) = sinkdefault::nothing;
    // Brings the CAN device down and up again after an error or a silence.
    void (*resetCanDevice)() = sinkdefault::nothing;
    // A good frame ends the count of device resets.
    void (*frameArrived)() = sinkdefault::nothing;
};

void setCanLinkSinks(const CanLinkSinks& sinks);
const CanLinkSinks& canLinkSinks();
