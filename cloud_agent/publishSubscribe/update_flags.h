// Update flags shared by the package hand-off, the fileDownload mapping and the final-status
// step. Each is set on one side and read and cleared on the other, from different threads.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> isMenuUpdated;           // the controller reported the menu transfer
extern std::atomic<uint8_t> isMenuUpdatedFailStatus; // ... and it failed
extern std::atomic<uint8_t> isUixUpdated;
extern std::atomic<uint8_t> isVibUpdated;
extern std::atomic<uint8_t> isSibUpdated;
extern std::atomic<uint8_t> isFibUpdated;
extern std::atomic<uint8_t> isUicUpdated;
extern std::atomic<uint8_t> isAllImages;             // "All images" reported with status 0
extern std::atomic<uint8_t> isFirmwareUpdated;       // controller software complete
extern std::atomic<uint8_t> isControllewSWUpgrade;   // a controller package was handed on
extern std::atomic<uint8_t> isFryerConfUpdate;       // a configuration package was classified
extern std::atomic<uint8_t> isFryerConfUpdatedFailStatus; // ... and its install failed
extern std::atomic<uint8_t> isLocalSwUpdate;         // a local software package was classified
extern std::atomic<uint8_t> isLocalSwUpdatedFailStatus;   // ... and its install failed
extern std::atomic<uint8_t> updFileType;             // kind of the package classified last

void resetUpdateFlagsForTests();
