// Service-tester statistics sent to the CAN program, gathered on its vettorMsgRecieved request
// (on the intake thread), mostly by AT commands.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t vettorItemSize = 256; // one item with its terminator
constexpr size_t vettorSlotSize = 10;  // a signal value slot with its terminator

void gatherVettorStat();       // sends pellorVettorCommonData, then pauses 1 s
void gatherVettorSignalData(); // sends pellorVettorSignalData (cellular)
// Wraps a body of service-tester items into {"event":"NAME", BODY} (at most 2046 characters)
// and sends it.
int sendToPellorVettorData(const char* eventName, const char* body);

// The signal values of the modems; each slot keeps its value until a reply brings another.
extern char telit_values[100];   // slot 0 RSRP, slot 1 RSRQ
extern char quectel_values[100]; // the first four fields after the first comma
void readTelitData(const char* reply);
void readQuectelData(const char* reply);
const char* valueSlot(const char* values, int slot);

// "KEY=":"value" with the value JSON-escaped and cut so the item fits its 256-byte text.
std::string vettorItem(const char* key, const std::string& value);
// The number after "+CSQ:" (0 without one).
long csqSignalStrength(const char* reply);

void resetTesterStatsForTests();
