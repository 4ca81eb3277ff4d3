// Fryer configuration (fryer.conf), the system-configuration record and the vat layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/can.h>

inline constexpr const char* kFryerConfPath = "/opt/pellor/can_app/config/fryer.conf";
inline constexpr int kMaxUis = 6;
inline constexpr int kVatPositions = 12;
inline constexpr size_t kSystemConfigSize = 256;

// Texts read once at start. Values longer than their field are cut to it.
struct FryerConfig {
    char storeId[24];
    char serialNumber[24];
    char fryerSerialLine[256];
    char keyMgmtText[16];
    char timeZone[32];
    char ntpSetting[16];
    int8_t numberOfUis;
    int32_t networkModeCode; // 0 none, 1 Wi-Fi, 2 Ethernet, 3 cellular
};

// Reads fryer.conf once, before the other threads start, and builds the system-configuration
// record. A missing file leaves every text empty and every code 0.
void readConfig();
void readConfigFile(const char* path);

const FryerConfig& getFryerConfig();
const char* getStoreId();
const char* getSerialNumber();
const char* getFryerSerialLine();
// The service-tester check may replace the fryer-serial line by its bench data.
void setFryerSerialLine(const char* line);

// Copies the 256-byte system-configuration record into `out`; returns its used length.
uint16_t getSystemConfigRecord(uint8_t out[kSystemConfigSize]);
uint16_t getSystemConfigLength();

// Vat layout. Every accessor gives 0 for an index out of range; setters ignore it.
void setUiVatType(uint8_t uiIndex, uint8_t type); // 0 unknown, 1 full, 2 split
uint8_t getUiVatType(int uiIndex);
void checkuitype();
int getVatIdAtPosition(int position); // frypot id, 0 = no vat
int getNumberOfUis();

int getNetworkMode();
const char* getConfKeyMgmt();
bool isNtpEnabled();
const char* getTimezone();

// LANE_ASSIGNMENT_MESSAGE: data[0] UI index, data[1] code.
void setLaneAssignment(const struct can_frame& frame);
void setLaneAssignment(uint8_t uiIndex, uint8_t code);
int getLaneAssignment(int uiIndex);
uint8_t getLanePosition(int8_t uiIndex, uint8_t lane, uint8_t softwareType);

// Back to the state before readConfig, for unit tests.
void resetFryerConfigForTests();
