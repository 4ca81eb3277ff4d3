// Board software versions and the software type.
#pragma once

#include <cstdint>
#include <linux/can.h>

// Board indexes of the version fragments: 1 FIB, 2 UI(B), 3 and 4 SIB, 5 VIB, 6 OQS, 7 BIB,
// 8 IOB. The frypot id is used only by the per-frypot boards (2, 3, 4, 5, 7). OQS and IOB
// 0.0.0 are reported as "NA".
void sendBoardSwVersionToCloud(int frypotId, int boardIndex, const uint8_t version[3]);
// The SUISWVersion fragment of the gateway's own version (three texts of up to 9 characters).
void sendSuiSwVersionToCloud(const char* major, const char* minor, const char* build);
void processVersionRequestMessage(const struct can_frame& frame);
void processUiVersionMessage(uint8_t major, uint8_t minor, uint8_t build, uint8_t ui, uint8_t boardCode);
// Placeholder until the software type is built: the customer edition 1..4 (1 at start).
uint8_t getSoftwareType();

// Placeholders until the board versions are built: the per-UI received flags.
void clearUiSwVersionFlags(int uiIndex);
int isUiSwVersionComplete(int uiIndex);
