// Board software versions and the software type; the fragments go out through the model sinks.
#pragma once

#include <cstdint>
#include <linux/can.h>

#include "model/software_type.h"

// UI_SW_VERSION (0x128) of UI number ui (1..6); board code 1 UIB, 2 VIB, 4 SIB of the first
// vat, 8 SIB of the second vat, 16 BIB. A major of 0 stores nothing.
void processUiVersionMessage(uint8_t major, uint8_t minor, uint8_t build, uint8_t ui, uint8_t boardCode);

// Set when FIB_VERSION arrives; the FIB version request repeats until then.
bool isFibVersionReceived();
void setFibVersionReceived(bool value);

// Bits of the versions received in the current request round.
inline constexpr uint8_t kUibReceived = 1;
inline constexpr uint8_t kVibReceived = 2;
inline constexpr uint8_t kSibReceived = 8;
inline constexpr uint8_t kBibReceived = 16;

struct UiBoardVersions {
    uint8_t uib[3];
    uint8_t sibFirst[3];
    uint8_t sibSecond[3];
    uint8_t vib[3];
    uint8_t bib[3];
    uint8_t received;
};

// Per UI index 0..5: received := 0 at the start of a request round.
void clearUiSwVersionFlags(int uiIndex);
// 1 when exactly UIB, VIB and SIB are in (11); a UI whose BIB answered too (27) is not complete.
int isUiSwVersionComplete(int uiIndex);
// A copy of the UI's record (zero for an index out of range).
UiBoardVersions getUiBoardVersions(int uiIndex);

void resetSwVersionsForTests(); // the records, the SIB flags and the software type
