#include "config/crc16.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc16, ModbusCheckValueAndContinuation)
{
    const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(calcCrc16(0xFFFF, digits, 9), 0x4B37);
    // Continued from an earlier result, the CRC equals the one over the whole buffer.
    EXPECT_EQ(calcCrc16(calcCrc16(0xFFFF, digits, 4), digits + 4, 5), 0x4B37);
    EXPECT_EQ(calcCrc16(0xFFFF, digits, 0), 0xFFFF);
    const uint8_t modbusRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(calcCrc16(0xFFFF, modbusRequest, sizeof modbusRequest), 0xCDC5); // sent C5 CD
}
