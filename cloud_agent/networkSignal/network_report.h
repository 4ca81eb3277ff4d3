// The gateway's network report for the device shadow (filled in with the network work).
#pragma once

#include <cstddef>

// Builds the report into buffer; 1 when there is one to send, 0 otherwise.
int getNetwork(char* buffer, size_t size);
