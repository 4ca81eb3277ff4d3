// Receive filter lists and the kernel's CAN_RAW_FILTER rule.
#pragma once

#include <cstddef>
#include <linux/can.h>

extern const canid_t fullFilterList[];
extern const size_t fullFilterListLength;
extern const canid_t reducedFilterList[];
extern const size_t reducedFilterListLength;

// Most entries a filter table takes; longer lists are refused.
constexpr size_t canFilterTableSize = 255;

// True when a frame with this identifier passes the filters, as the kernel decides it:
// any filter whose (id & mask) matches, inverted filters matching on a mismatch;
// error frames are never received, and an empty list receives nothing.
bool canFilterPasses(const struct can_filter* filters, size_t count, canid_t id);
