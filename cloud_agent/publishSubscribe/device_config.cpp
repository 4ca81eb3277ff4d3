/*
 * Reads deviceConfig into fixed text slots and completes them with the device's serial number and
 * brand, which must be set beforehand. readDeviceConfig drives the work: the short values are read
 * line by line, the batch address in a second pass over the whole file, and then awsClientId
 * builds the client id that fills the topic placeholders. A slot whose key is absent from the file
 * keeps its earlier text, apart from the brand and device id, which are always written from the
 * shared values once the file could be opened.
 */
#include "publishSubscribe/device_config.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/file_util.h"
#include "publishSubscribe/provisioning.h"
#include "read_fryer_conf/config_lines.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

char deviceConfigContent[slot::Count][deviceConfigSlotSize];
char AWS_IOT_MQTT_CLIENT_ID[37];
char batchUploadUrl[batchUploadUrlSize];

namespace {

struct SlotKey {
    int index;
    const char* key;
};

// DEVICE_ID is never read from the file.
constexpr SlotKey fileKeys[] = {
    {slot::PublishTopic, "PUBLISH_TOPIC:"}, {slot::PublishState, "PUBLISH_STATE:"},
    {slot::JobTopic, "JOB_TOPIC:"},         {slot::ShadowTopic, "SHADOW_TOPIC:"},
    {slot::OfflineStorage, "OFFLINE_STORAGE:"}, {slot::BrandId, "BRAND_ID:"},
    {slot::NetworkType, "NETWORK_TYPE:"},   {slot::NetworkSsid, "NETWORK_SSID:"},
    {slot::Apn, "APN:"},                    {slot::Provider, "PROVIDER:"},
    {slot::Dialin, "DIALIN:"},
};

// The value lies between the first character after the colon and the line's last one.
void readQuotedValue(char* slotText, const char* afterColon)
{
    // The first and last characters are dropped unseen. "enable" with its quotes has 8 characters,
    // of which the 6 from index 1 are kept; without quotes it would become nabl.
    size_t length = std::strlen(afterColon);
    // Too short for a pair of quotes; length - 2 is unsigned and would wrap to a huge number.
    if (length < 2) {
        slotText[0] = '\0';
        return;
    }
    std::string inner(afterColon + 1, length - 2);
    copyValue(slotText, deviceConfigSlotSize, inner.c_str());
}

// The batch address is longer than a read line: its line is taken from the whole file, cut at
// its first CR or LF, the value as in every other line.
void readBatchUploadUrl(const std::string& text)
{
    constexpr std::string_view key = "BATCH_UPLOAD_URL:";
    // Cleared first, so a file without the key leaves no address from an earlier read.
    batchUploadUrl[0] = '\0';
    size_t start = 0;
    while (start < text.size()) {
        // In a CR LF file the LF is left over as an empty line, which matches nothing.
        size_t end = text.find_first_of("\r\n", start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        size_t found = line.find(key);
        if (found != std::string_view::npos) {
            std::string_view value = line.substr(found + key.size());
            std::string inner = value.size() < 2 ? std::string() : std::string(value.substr(1, value.size() - 2));
            // The loop goes on after a match, so the last line with the key wins.
            copyValue(batchUploadUrl, sizeof batchUploadUrl, inner.c_str());
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

// Replaces the first occurrence only: "a/xxxx/b" with "123" becomes "a/123/b". The text is put
// together in a separate string because found points into slotText. slotText must be a buffer of
// deviceConfigSlotSize bytes, the limit given to the final copy.
void replaceWord(char* slotText, const char* placeholder, const char* replacement)
{
    const char* found = std::strstr(slotText, placeholder);
    if (found == nullptr)
        return;
    std::string result(slotText, static_cast<size_t>(found - slotText));
    result += replacement;
    result += found + std::strlen(placeholder);
    copyValue(slotText, deviceConfigSlotSize, result.c_str());
}

void awsClientId()
{
    std::string clientId = serialNumber.get() + "_" + brandId.get();
    copyValue(AWS_IOT_MQTT_CLIENT_ID, sizeof AWS_IOT_MQTT_CLIENT_ID, clientId.c_str());
    // A topic with one placeholder has none left after this, so a later call renews the client id
    // but not the topic.
    replaceWord(deviceConfigContent[slot::ShadowTopic], "xxxx", AWS_IOT_MQTT_CLIENT_ID);
    LOG_INFO("AWS_IOT_MQTT_CLIENT_ID :  %s\n, shadowUpdateTopic : [%s]", AWS_IOT_MQTT_CLIENT_ID,
             deviceConfigContent[slot::ShadowTopic]);
}

void readDeviceConfig()
{
    std::string path = agentPath(paths::deviceConfig);
    if (!fileExists(path))
        LOG_INFO("deviceConfig file not found in /media/service path ");
    readUrl();
    LOG_INFO("URL:[%s]", setProvURL);
    ConfigFile file = openConfigFile(path.c_str());
    if (!file) {
        LOG_ERROR("Could not open deviceConfig file");
        if (errno != ENOENT)
            LOG_ERROR("deviceConfig cannot be read (%s); left as it is", std::strerror(errno));
        return;
    }
    char line[configLineSize];
    while (readConfigLine(file.get(), line)) {
        // Each line is tried against every key, so the order of the lines in the file is free.
        for (const SlotKey& entry : fileKeys) {
            if (const char* value = valueAfterKey(line, entry.key))
                readQuotedValue(deviceConfigContent[entry.index], value);
        }
    }
    if (std::optional<std::string> text = readWholeFile(path))
        readBatchUploadUrl(*text);
    // Must come after the lines are read, since it fills the placeholder in SHADOW_TOPIC, and
    // before JOB_TOPIC is completed, which needs the new client id.
    awsClientId();
    std::string serial = serialNumber.get();
    std::string brand = brandId.get();
    // Overwrites any BRAND_ID value read from the file.
    copyValue(deviceConfigContent[slot::BrandId], deviceConfigSlotSize, brand.c_str());
    // The placeholder xxxx stands for the serial number here but for the whole client id in the
    // job and shadow topics. With serial 123 and brand BRANVIK, "xxxx/yyyy" becomes "123/BRANVIK"
    // here, while xxxx in JOB_TOPIC becomes "123_BRANVIK".
    replaceWord(deviceConfigContent[slot::PublishTopic], "xxxx", serial.c_str());
    replaceWord(deviceConfigContent[slot::PublishTopic], "yyyy", brand.c_str());
    replaceWord(deviceConfigContent[slot::JobTopic], "xxxx", AWS_IOT_MQTT_CLIENT_ID);
    copyValue(deviceConfigContent[slot::DeviceId], deviceConfigSlotSize, serial.c_str());
    auto& c = deviceConfigContent;
    LOG_WARN("PUBLISH_TOPIC: [%s]\nPUBLISH_STATE :[%s]\nBrandid :[%s]\nJOB_TOPIC:[%s]\nSHADOW_TOPIC:[%s]\n"
             "DEVICE_ID :[%s]\nOFFLINE_STORAGE:[%s]\nNETWORK_TYPE:[%s]\nNETWORK_SSID:[%s]\nAPN:[%s]\n"
             "PROVIDER:[%s]\nDIALIN:[%s]\n",
             c[slot::PublishTopic], c[slot::PublishState], c[slot::BrandId], c[slot::JobTopic],
             c[slot::ShadowTopic], c[slot::DeviceId], c[slot::OfflineStorage], c[slot::NetworkType],
             c[slot::NetworkSsid], c[slot::Apn], c[slot::Provider], c[slot::Dialin]);
}
