/*
 * Defines the process-wide update flags and clears them for tests; being constant-initialised
 * atomics, they are usable before dynamic initialisers run.
 */
#include "publishSubscribe/update_flags.h"

std::atomic<uint8_t> isMenuUpdated{0};
std::atomic<uint8_t> isMenuUpdatedFailStatus{0};
std::atomic<uint8_t> isUixUpdated{0};
std::atomic<uint8_t> isVibUpdated{0};
std::atomic<uint8_t> isSibUpdated{0};
std::atomic<uint8_t> isFibUpdated{0};
std::atomic<uint8_t> isUicUpdated{0};
std::atomic<uint8_t> isAllImages{0};
std::atomic<uint8_t> isFirmwareUpdated{0};
std::atomic<uint8_t> isControllewSWUpgrade{0};
std::atomic<uint8_t> isFryerConfUpdate{0};
std::atomic<uint8_t> isFryerConfUpdatedFailStatus{0};
std::atomic<uint8_t> isLocalSwUpdate{0};
std::atomic<uint8_t> isLocalSwUpdatedFailStatus{0};
std::atomic<uint8_t> updFileType{0};

void resetUpdateFlagsForTests()
{
    // Pointers are listed because atomics cannot be copied. The stores are separate, so another
    // thread can see some flags cleared and others not yet; 0 in updFileType equals
    // ControllerSoftwarePackage.
    for (std::atomic<uint8_t>* flag :
         {&isMenuUpdated, &isMenuUpdatedFailStatus, &isUixUpdated, &isVibUpdated, &isSibUpdated, &isFibUpdated,
          &isUicUpdated, &isAllImages, &isFirmwareUpdated, &isControllewSWUpgrade, &isFryerConfUpdate,
          &isFryerConfUpdatedFailStatus, &isLocalSwUpdate, &isLocalSwUpdatedFailStatus, &updFileType})
        flag->store(0);
}
