/*
 * Computes the CRC one byte at a time from two lookup tables built at compile time; a result can
 * be passed back as `start` to continue over the next block.
 */
#include "config/crc16.h"

#include <array>

namespace {

// The Modbus high- and low-byte tables, generated once from the reflected polynomial 0xA001.
struct Crc16Tables {
    std::array<uint8_t, 256> high{};
    std::array<uint8_t, 256> low{};
};

constexpr Crc16Tables makeTables()
{
    Crc16Tables tables;
    for (unsigned index = 0; index < 256; ++index) {
        unsigned crc = index;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
        }
        tables.high[index] = static_cast<uint8_t>(crc >> 8);
        tables.low[index] = static_cast<uint8_t>(crc & 0xFFU);
    }
    return tables;
}

constexpr Crc16Tables kTables = makeTables();

} // namespace

uint16_t calcCrc16(uint16_t start, const uint8_t* bytes, size_t length)
{
    uint8_t crcHigh = static_cast<uint8_t>(start >> 8);
    uint8_t crcLow = static_cast<uint8_t>(start & 0xFFU);
    for (size_t i = 0; i < length; ++i) {
        // Example: start 0xFFFF and byte 0x00 give index 0xFF, whose entries are both 0x40; low
        // becomes 0xFF ^ 0x40 = 0xBF, high 0x40, result 0x40BF. Length 0 returns `start`.
        const uint8_t index = crcLow ^ bytes[i];
        crcLow = crcHigh ^ kTables.low[index];
        crcHigh = kTables.high[index];
    }
    return static_cast<uint16_t>((crcHigh << 8) | crcLow);
}
