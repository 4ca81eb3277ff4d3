// The device token: the serial number, padded into one or two AES blocks and encrypted.
#pragma once

#include <cstddef>

// Must match the provisioning service's check of the token.
struct DeviceTokenSetting {
    char fillCharacter;
    // Where the AES key and the initialisation vector start in the padded block; a negative
    // value counts from the block's end.
    int keyStart;
    int ivStart;
};

inline constexpr DeviceTokenSetting defaultDeviceTokenSetting{'0', 0, -16};

// Writes 32 or 64 upper-case hexadecimal characters and a terminator (token needs 65 bytes).
void getDeviceToken(const char* serialNumber, char* token,
                    const DeviceTokenSetting& setting = defaultDeviceTokenSetting);
