/*
 * Turns fryer.conf into a settings struct and a packed byte record, and keeps the vat and lane
 * layout that arrives at run time. readConfigFile feeds each line to readConfigLine, which fills
 * `config` and a temporary set of texts; buildSystemConfigRecord then packs both. Vat types go
 * into an atomic array and into the record, and checkuitype numbers the vats from them, so it must
 * run after the types and the UI count are known. The record has a mutex and the layout uses
 * atomics, while `config` has no lock and its getters return pointers into it.
 */
#include "config/fryer_config.h"

#include "common/log.h"
#include "config/conf_lines.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

FryerConfig config{};

// Layout entries are written by the CAN receive thread and read everywhere: whole values only.
std::array<std::atomic<uint8_t>, kMaxUis> uiVatType{};
// Two entries per UI: 2 * ui and 2 * ui + 1.
std::array<std::atomic<int8_t>, kVatPositions> vatPositionId{};
std::array<std::atomic<int32_t>, kMaxUis> laneAssignment{};

// Leaf lock: guards the record while a vat type changes bytes 4..9 under a reader's copy.
std::mutex recordMutex;
// Byte 0 device type, 1 network mode, 2 DHCP, 3 UI count, 4..9 vat type per UI, 10 key management,
// from 11 on four zero-terminated texts: SSID, pass phrase, store id, serial number.
std::array<uint8_t, kSystemConfigSize> systemConfigRecord{};
uint16_t systemConfigLength = 0;

// Texts that live only in the system-configuration record. SSID and pass phrase are never logged.
struct RecordTexts {
    char deviceType[15];
    char dhcp[4];
    char keyMgmt[16];
    char ssid[64];
    char passPhrase[64];
};

// The match is exact, including case and trailing blanks; anything else, an absent key too, gives
// 0.
int deviceTypeCode(const char* text)
{
    if (std::strcmp(text, "GAS") == 0) {
        return 1;
    }
    if (std::strcmp(text, "ELEC") == 0) {
        return 2;
    }
    LOG_INFO(" Device type is not valid in fryer.conf file ");
    return 0;
}

int dhcpCode(const char* text)
{
    if (std::strcmp(text, "YES") == 0) {
        return 1;
    }
    return std::strcmp(text, "NO") == 0 ? 2 : 0;
}

int keyMgmtCode(const char* text)
{
    struct Entry {
        const char* text;
        int code;
    };
    // Two spellings share code 2. Whole strings are compared, so the order of entries does not
    // matter.
    static constexpr Entry kCodes[] = {
        {"wpa", 1}, {"wpa2-psk", 2}, {"wpa-psk", 2}, {"wpa-eap", 3}, {"wpa-pep", 4}};
    for (const Entry& entry : kCodes) {
        if (std::strcmp(text, entry.text) == 0) {
            return entry.code;
        }
    }
    return 0;
}

// 1..6 as written; 0, negative, above 6 or no number at all gives 6.
int8_t parseNumberOfUis(const char* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would reject a good
    // number. Text behind the digits is ignored: "4x" gives 4.
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    if (end == value || errno != 0 || number < 1 || number > kMaxUis) {
        return kMaxUis;
    }
    return static_cast<int8_t>(number);
}

int32_t parseNetworkMode(const char* value)
{
    LOG_INFO("NETWORK_MODE found in fryer.conf");
    if (std::strcmp(value, "ETHERNET") == 0) {
        LOG_INFO("Gateway board configured as ethernet network");
        return 2;
    }
    if (std::strcmp(value, "WI-FI") == 0) {
        LOG_INFO("Gateway board configured as Wi-Fi network");
        return 1;
    }
    if (std::strcmp(value, "CELLULAR") == 0) {
        LOG_INFO("Gateway board configured as CELLULAR network");
        return 3;
    }
    return 0;
}

// Trailing white space goes first, never past the first character; then the text is cut.
void copyTimeZone(const char* value)
{
    size_t length = std::strlen(value);
    // "UTC  " shrinks from 5 to 3 characters; a value of blanks only keeps its first one.
    while (length > 1 && std::strchr(" \t\v\f", value[length - 1]) != nullptr) {
        --length;
    }
    const size_t kept = length < sizeof config.timeZone - 1 ? length : sizeof config.timeZone - 1;
    std::memcpy(config.timeZone, value, kept);
    config.timeZone[kept] = '\0';
}

// The limit comes from the array's own type, so the terminator has room whatever the field's size.
template <size_t N> void copyField(char (&out)[N], const char* value)
{
    copyConfValue(out, N - 1, value);
}

void rebuildFryerSerialLine()
{
    std::snprintf(config.fryerSerialLine, sizeof config.fryerSerialLine, "FRYER_SERIAL_NUMBER=%s",
                  config.serialNumber);
}

// The keys in the order in which they are tried; the first one found takes the line.
void readConfigLine(const char* line, RecordTexts& texts)
{
    // Keys match anywhere in the line, so their order decides: "SSID=myPSK=1" is taken by SSID=
    // and never reaches PSK=. When a key occurs on several lines, the last one wins.
    const char* value = nullptr;
    if ((value = findConfValue(line, "STOREID=")) != nullptr) {
        copyField(config.storeId, value);
    } else if ((value = findConfValue(line, "SERIAL_NUMBER=")) != nullptr) {
        copyField(config.serialNumber, value);
        rebuildFryerSerialLine();
    } else if ((value = findConfValue(line, "EQUIPID=")) != nullptr) {
        copyField(config.serialNumber, value);
    } else if ((value = findConfValue(line, "DEVICE_TYPE=")) != nullptr ||
               (value = findConfValue(line, "DEVICE TYPE=")) != nullptr) {
        copyField(texts.deviceType, value);
    } else if ((value = findConfValue(line, "NUMBER_OF_UI=")) != nullptr ||
               (value = findConfValue(line, "NUMBER OF UI=")) != nullptr) {
        config.numberOfUis = parseNumberOfUis(value);
        LOG_INFO("no of uis present:%d\n", config.numberOfUis);
    } else if (findConfValue(line, "PUBLISH_TYPE=") != nullptr) {
        // Recognised so that no later key takes the line; the value is not used.
    } else if ((value = findConfValue(line, "DHCP=")) != nullptr) {
        copyField(texts.dhcp, value);
    } else if ((value = findConfValue(line, "NETWORK_MODE=")) != nullptr) {
        config.networkModeCode = parseNetworkMode(value);
    } else if ((value = findConfValue(line, "KEY_MGMT=")) != nullptr) {
        // Kept twice: one copy becomes the record's code, the other is returned as text by
        // getConfKeyMgmt.
        copyField(texts.keyMgmt, value);
        copyField(config.keyMgmtText, value);
    } else if ((value = findConfValue(line, "SSID=")) != nullptr) {
        copyField(texts.ssid, value);
    } else if ((value = findConfValue(line, "PSK=")) != nullptr) {
        copyField(texts.passPhrase, value);
    } else if ((value = findConfValue(line, "TIMEZONE=")) != nullptr) {
        copyTimeZone(value);
    } else if ((value = findConfValue(line, "NTP=")) != nullptr) {
        copyField(config.ntpSetting, value);
    }
}

// Does no bounds check; the caller must ensure that the text and its terminator fit. Returns the
// offset for the next text, so a 4-character text at 11 gives 16.
size_t appendText(std::array<uint8_t, kSystemConfigSize>& record, size_t at, const char* text)
{
    const size_t length = std::strlen(text);
    std::memcpy(record.data() + at, text, length);
    record[at + length] = 0;
    return at + length + 1;
}

void buildSystemConfigRecord(const RecordTexts& texts)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    // Clears leftovers of longer texts from an earlier read, and the vat types in bytes 4..9,
    // which setUiVatType fills in again.
    systemConfigRecord.fill(0);
    systemConfigRecord[0] = static_cast<uint8_t>(deviceTypeCode(texts.deviceType));
    systemConfigRecord[1] = static_cast<uint8_t>(config.networkModeCode);
    systemConfigRecord[2] = static_cast<uint8_t>(dhcpCode(texts.dhcp));
    systemConfigRecord[3] = static_cast<uint8_t>(config.numberOfUis);
    systemConfigRecord[10] = static_cast<uint8_t>(keyMgmtCode(texts.keyMgmt));
    // Field limits keep the four texts within 11 + 64 + 64 + 24 + 24 = 187 bytes.
    size_t at = 11;
    at = appendText(systemConfigRecord, at, texts.ssid);
    at = appendText(systemConfigRecord, at, texts.passPhrase);
    at = appendText(systemConfigRecord, at, config.storeId);
    at = appendText(systemConfigRecord, at, config.serialNumber);
    // Counts the last terminator: four empty texts give 11 + 4 = 15.
    systemConfigLength = static_cast<uint16_t>(at);
}

// Takes an int so that signed and unsigned index types both arrive unchanged and negative ones are
// refused.
bool validUiIndex(int uiIndex) { return uiIndex >= 0 && uiIndex < kMaxUis; }

} // namespace

void readConfigFile(const char* path)
{
    RecordTexts texts{};
    // Only the store id is emptied up front; other settings whose key is absent from the file keep
    // their earlier value.
    config.storeId[0] = '\0';
    // Matches the record, whose vat type bytes are zeroed by the rebuild below.
    for (auto& type : uiVatType) {
        type = 0;
    }
    if (!forEachConfLine(path, [&texts](const char* line) { readConfigLine(line, texts); })) {
        LOG_INFO("fryer.conf file not found....");
    }
    // Also runs when the file could not be opened, so a record exists in either case.
    buildSystemConfigRecord(texts);
    for (int position = 0; position < kVatPositions; ++position) {
        LOG_INFO("vatPositionID[%d] = %d", position, vatPositionId[position].load());
    }
}

void readConfig() { readConfigFile(kFryerConfPath); }

const FryerConfig& getFryerConfig() { return config; }
const char* getStoreId() { return config.storeId; }
const char* getSerialNumber() { return config.serialNumber; }
const char* getFryerSerialLine() { return config.fryerSerialLine; }

void setFryerSerialLine(const char* line)
{
    copyConfValue(config.fryerSerialLine, sizeof config.fryerSerialLine - 1, line);
}

uint16_t getSystemConfigRecord(uint8_t out[kSystemConfigSize])
{
    std::lock_guard<std::mutex> lock(recordMutex);
    // The whole buffer is copied, zeros behind the used part included; under the lock, content and
    // length belong together.
    std::memcpy(out, systemConfigRecord.data(), kSystemConfigSize);
    return systemConfigLength;
}

uint16_t getSystemConfigLength()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    return systemConfigLength;
}

void setUiVatType(uint8_t uiIndex, uint8_t type)
{
    if (!validUiIndex(uiIndex)) {
        return;
    }
    uiVatType[uiIndex] = type;
    std::lock_guard<std::mutex> lock(recordMutex);
    // Keeps the record in step with the array: UI 0 is byte 4, UI 5 is byte 9.
    systemConfigRecord[4 + uiIndex] = type;
}

uint8_t getUiVatType(int uiIndex) { return validUiIndex(uiIndex) ? uiVatType[uiIndex].load() : 0; }

// Numbers the vats from 1 across the UIs. Types 1, 2, 1 give the position ids 0,1 then 2,3 then
// 0,4: a full vat uses only its second position, a split one both. Any other type takes no number
// and leaves its two positions as they were.
void checkuitype()
{
    int8_t nextId = 0;
    const int uis = getNumberOfUis();
    for (int ui = 0; ui < uis && ui < kMaxUis; ++ui) {
        const uint8_t type = uiVatType[ui];
        if (type == 1) {
            vatPositionId[2 * ui] = 0;
            vatPositionId[2 * ui + 1] = ++nextId;
            LOG_INFO("checkuitype vat_id %d FULL", ui);
        } else if (type == 2) {
            vatPositionId[2 * ui] = ++nextId;
            vatPositionId[2 * ui + 1] = ++nextId;
            LOG_INFO("checkuitype vat_id %d SPLIT", ui);
        }
    }
    for (int position = 0; position < kVatPositions; ++position) {
        LOG_INFO("checkuitype vat_id %d vatPositionID %d", position, vatPositionId[position].load());
    }
}

int getVatIdAtPosition(int position)
{
    // 0 also stands for the unused position of a full vat, so callers cannot tell it from an index
    // out of range.
    return position >= 0 && position < kVatPositions ? vatPositionId[position].load() : 0;
}

int getNumberOfUis() { return config.numberOfUis; }
int getNetworkMode() { return config.networkModeCode; }
const char* getConfKeyMgmt() { return config.keyMgmtText; }
bool isNtpEnabled() { return std::strcmp(config.ntpSetting, "Enable") == 0; }
const char* getTimezone() { return config.timeZone; }

void setLaneAssignment(uint8_t uiIndex, uint8_t code)
{
    if (validUiIndex(uiIndex)) {
        // The code is stored unchecked; getLanePosition gives 0 for codes it does not know.
        laneAssignment[uiIndex] = code;
    }
}

void setLaneAssignment(const struct can_frame& frame) { setLaneAssignment(frame.data[0], frame.data[1]); }

int getLaneAssignment(int uiIndex) { return validUiIndex(uiIndex) ? laneAssignment[uiIndex].load() : 0; }

uint8_t getLanePosition(int8_t uiIndex, uint8_t lane, uint8_t softwareType)
{
    // For these software types the lane passes through untouched, even with an invalid UI index.
    if (softwareType == 2 || softwareType == 3 || softwareType == 4) {
        return lane;
    }
    if (!validUiIndex(uiIndex)) {
        // Outside the 0..3 that the lane assignments below produce.
        return 4;
    }
    switch (laneAssignment[uiIndex].load()) {
    case 0:
    case 1:
    case 5:
        // Two positions: lanes up to 5 give 0, higher ones 1.
        return lane > 5 ? 1 : 0;
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
        // Four positions, by half and by parity: lane 4 gives 0, lane 3 gives 1, lane 8 gives 2,
        // lane 7 gives 3.
        if (lane <= 5) {
            return lane & 1U;
        }
        return (lane & 1U) ? 3 : 2;
    default:
        return 0;
    }
}

void resetFryerConfigForTests()
{
    config = FryerConfig{};
    for (auto& type : uiVatType) {
        type = 0;
    }
    for (auto& id : vatPositionId) {
        id = 0;
    }
    for (auto& code : laneAssignment) {
        code = 0;
    }
    // Taken only for the record; the atomics above need no lock.
    std::lock_guard<std::mutex> lock(recordMutex);
    systemConfigRecord.fill(0);
    systemConfigLength = 0;
}
