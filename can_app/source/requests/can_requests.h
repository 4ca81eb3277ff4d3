// Requests queued to the fryer's boards, with their waits and repeats.
#pragma once

#include <cstdint>

// UI bit 1 << (n - 1) for UI numbers 1 to 8, else 0.
uint8_t uiMaskFromNumber(int uiNumber);

// The vat position that holds frypot `frypotId`, with its UI bit and side (0 left, 1 right).
struct FrypotLocation {
    int position;
    uint8_t uiBit;
    uint8_t side;
};
bool findFrypot(std::int64_t frypotId, FrypotLocation& location);

// The name table holds this many items per UI, whatever count the fryer reports.
inline constexpr int maxMenuItems = 40;

// Asks each UI for its item count until it answers (a count of 0 is an answer), then for every
// item's name. A UI that never answers is waited for until a stop request.
void requestMenuInfo();
void requestMenuDetails(int uiNumber);
void requestSwVersion();
void requestFibSoftwareVersion();
int requestSystemCfgInfo();
int requestOqsFilterSettingsUi1();
int requestIobVersion();
int requestFryerRunTimeStatus(uint8_t mask);
int requestTpmStatus(uint8_t mask);
void requestAllFryerRunTimeStatus();
void requestAllTpmStatus();
int requestDate(uint8_t uiBit);

// CAN identifiers of the queued requests.
namespace canreq {
inline constexpr uint32_t versionRequest = 0x02A;
inline constexpr uint32_t dateRequest = 0x039;
inline constexpr uint32_t systemCfgRequest = 0x042;
inline constexpr uint32_t oqsTpmValue = 0x061;
inline constexpr uint32_t swVersionRequest = 0x127;
inline constexpr uint32_t oqsFilterSettings = 0x14F;
inline constexpr uint32_t oqsFilterSettingsReq = 0x15F;
inline constexpr uint32_t gatewayInfo = 0x175;
inline constexpr uint32_t tpmStatusRequest = 0x177;
inline constexpr uint32_t runTimeRequest = 0x17E;
inline constexpr uint32_t menuInfoRequest = 0x18A;
inline constexpr uint32_t menuDetailsRequest = 0x18C;
inline constexpr uint32_t remoteCookingCmd = 0x1F0;
inline constexpr uint32_t vettorResponse = 0x542;
inline constexpr uint32_t iobVersionRequest = 0x602;
} // namespace canreq
