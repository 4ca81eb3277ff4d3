// Shadow fragments of the software versions of the fryer's boards and of the gateway.
#pragma once

#include <cstdint>

// Board indexes of the version fragments: 1 FIB, 2 UI(B), 3 and 4 SIB, 5 VIB, 6 OQS, 7 BIB,
// 8 IOB. The frypot id is used only by the per-frypot boards (2, 3, 4, 5, 7). OQS and IOB
// 0.0.0 are reported as "NA".
void sendBoardSwVersionToCloud(int frypotId, int boardIndex, const uint8_t version[3]);
// The SUISWVersion fragment of the gateway's own version (three texts of up to 9 characters).
void sendSuiSwVersionToCloud(const char* major, const char* minor, const char* build);
