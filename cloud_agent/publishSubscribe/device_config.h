// The agent's cloud settings from deviceConfig, fixed at start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace slot {
enum : int {
    PublishTopic,
    PublishState,
    JobTopic,
    ShadowTopic,
    OfflineStorage,
    DeviceId,
    BrandId,
    NetworkType,
    NetworkSsid,
    Apn,
    Provider,
    Dialin,
    Count
};
} // namespace slot

constexpr size_t deviceConfigSlotSize = 100;

// Written on the main thread at start only; read-only afterwards.
extern char deviceConfigContent[slot::Count][deviceConfigSlotSize];
extern char AWS_IOT_MQTT_CLIENT_ID[37];
// BATCH_UPLOAD_URL: where the batches of data mode 1 go (at most 2047 characters; "" when unset).
// Kept apart from the slots, as an address is longer than a slot.
constexpr size_t batchUploadUrlSize = 2048;
extern char batchUploadUrl[batchUploadUrlSize];

// Reads deviceConfig into the slots, then derives the client id, topics and DEVICE_ID.
void readDeviceConfig();
// Client id from serial number and brand; fills the shadow topic's placeholder.
void awsClientId();
// Replaces the first occurrence of the placeholder inside the slot text (cut to 99 characters).
void replaceWord(char* slotText, const char* placeholder, const char* replacement);
// Writes NETWORK_TYPE, APN, PROVIDER and DIALIN of fryer.conf into deviceConfig.
void addDataToDeviceConf();

// The edit itself, on the file's text (used by addDataToDeviceConf and its tests).
void setDeviceConfigKey(std::string_view key, std::string_view value, std::string& text);
