// System-configuration push to the user-interface boards: a header in answer to the request
// (0x226), then, when the board is ready (0x27C [1]), the record in data frames and its CRC.
// The frames go straight to the CAN socket, without acknowledgement or retry.
#pragma once

#include <cstdint>
#include <functional>
#include <linux/can.h>

namespace syscfg {
inline constexpr canid_t request = 0x226;
inline constexpr canid_t header = 0x279;
inline constexpr canid_t data = 0x27A;
inline constexpr canid_t crc = 0x27B;
inline constexpr canid_t ready = 0x27C;
} // namespace syscfg

// Each 0 when written, -1 when the frame was not written whole.
int writeConfigHeaderFrame(uint8_t d, int canSocket);
int writeSystemConfigFrames(int canSocket);
int writeSystemConfigCrcFrame(int canSocket);
// The data frames, then the CRC frame only when every data frame was written.
void sendSystemConfigToFryer(int canSocket);

// Dispatcher entries, on the socket in use.
void answerSystemConfigRequest(const struct can_frame& frame);
void pushSystemConfig();

// Tests capture the frames; an empty function writes to the socket again.
void setSystemConfigWriterForTests(std::function<bool(int canSocket, const struct can_frame&)> writer);
