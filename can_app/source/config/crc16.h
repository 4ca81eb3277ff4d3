// CRC-16/MODBUS, shared by the update-image check, the file transfer and the
// system-configuration push.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the CRC from `start` over `length` bytes; callers start from 0xFFFF.
uint16_t calcCrc16(uint16_t start, const uint8_t* bytes, size_t length);
