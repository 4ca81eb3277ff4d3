// What the CAN layer's wait shares with the socket module; not for other layers.
#pragma once

#include <cstdint>
#include <linux/can.h>

// The virtual bus's receive filter, as the kernel would apply it.
bool canPassesVirtualFilter(const struct can_frame& frame);

// Changes whenever another socket takes the descriptor number (open, recovery, close), so a
// setting made on the old socket is known to be gone.
uint32_t canSocketGeneration();
