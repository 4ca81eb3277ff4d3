// Certificate provisioning and the device token (filled in with the provisioning work).
#pragma once

extern char provisioningUrl[256];

// Reads the provisioning service address.
void readUrl();
// Derives the device token from the device id.
void getDeviceToken(const char* deviceId);
