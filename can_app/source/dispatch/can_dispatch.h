// The single entry of every received frame.
#pragma once

#include <cstdint>
#include <linux/can.h>

void parseCanMessage(const struct can_frame& frame);

// What some frames ask of the layers above the dispatcher; main wires them before the receive
// threads start. An unset sink does nothing.
struct DispatchSinks {
    void (*vettorCommand)() = nullptr;         // VETTOR_COMMAND asking for a check
    void (*runTimeStatusReceived)() = nullptr; // a run-time answer: the TPM round follows
};
void setDispatchSinks(const DispatchSinks& sinks);

// FIB version kept from FIB_VERSION, read by the version request and the shadow.
struct BoardVersion {
    uint8_t major, minor, build;
};
BoardVersion getFibVersion();
bool isFibVersionReceived();
void setFibVersionReceived(bool value);
BoardVersion getIobVersion();
extern uint8_t skipNextFiltrationMessage;
