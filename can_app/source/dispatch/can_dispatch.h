// The single entry of every received frame.
#pragma once

#include <cstdint>
#include <linux/can.h>

void parseCanMessage(const struct can_frame& frame);

// FIB version kept from FIB_VERSION, read by the version request and the shadow.
struct BoardVersion {
    uint8_t major, minor, build;
};
BoardVersion getFibVersion();
bool isFibVersionReceived();
void setFibVersionReceived(bool value);
BoardVersion getIobVersion();
extern uint8_t skipNextFiltrationMessage;
