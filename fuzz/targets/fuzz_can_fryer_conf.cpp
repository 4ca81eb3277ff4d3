// canbridge's fryer.conf reader and what it builds from the file: the configuration values, the
// system-configuration record and the vat layout. The input is the file; vat types reported by
// the UIs afterwards come from its last bytes.
#include "can_env.h"

#include "config/conf_lines.h"
#include "config/crc16.h"

#include <cstring>

namespace {

void checkRecord()
{
    uint8_t record[kSystemConfigSize];
    std::memset(record, 0xA5, sizeof record);
    const uint16_t length = getSystemConfigRecord(record);
    if (length > kSystemConfigSize || length != getSystemConfigLength())
        __builtin_trap();
    // The record's unused tail is zero: the push sends all 256 bytes.
    for (size_t index = length; index < kSystemConfigSize; ++index) {
        if (record[index] != 0)
            __builtin_trap();
    }
    calcCrc16(0xFFFF, record, length);
}

void readTexts()
{
    const FryerConfig& config = getFryerConfig();
    for (const char* text : {config.storeId, config.serialNumber, config.fryerSerialLine, config.keyMgmtText,
                             config.timeZone, config.ntpSetting, getStoreId(), getSerialNumber(), getFryerSerialLine(),
                             getConfKeyMgmt(), getTimezone()})
        (void)std::strlen(text); // every text ends inside its field
    if (getNumberOfUis() < 0 || getNumberOfUis() > 127)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile file;
    fuzz::CanEnvironment& environment = fuzz::canEnvironment();
    std::string_view content(reinterpret_cast<const char*>(data), size);
    environment.reset(file.set(content));
    checkRecord();
    readTexts();
    for (int position = -1; position <= kVatPositions; ++position)
        getVatIdAtPosition(position);

    // Vat types and lane assignments the UIs report later change the layout and the record.
    fuzz::Input tail(data + (size > 16 ? size - 16 : 0), size > 16 ? 16 : size);
    for (uint8_t ui = 0; ui < kMaxUis + 1; ++ui)
        setUiVatType(ui, tail.byte() % 4);
    checkuitype();
    for (uint8_t ui = 0; ui < kMaxUis + 1; ++ui)
        setLaneAssignment(ui, tail.byte());
    for (int8_t ui = -1; ui <= kMaxUis; ++ui) {
        getLaneAssignment(ui);
        for (uint8_t lane = 0; lane < 8; ++lane)
            getLanePosition(ui, lane, static_cast<uint8_t>(1 + lane % 4));
    }
    checkRecord();
    for (int position = -1; position <= kVatPositions; ++position)
        getVatIdAtPosition(position);

    // The line rules on their own, on every line of the file.
    forEachConfLine(file.path().c_str(), [](const char* line) {
        for (const char* key : {"SERIAL_NUMBER=", "NUMBER_OF_UI=", "=", "NETWORK_MODE="}) {
            if (const char* value = findConfValue(line, key)) {
                char out[24];
                copyConfValue(out, sizeof out - 1, value);
            }
        }
    });
    return 0;
}
