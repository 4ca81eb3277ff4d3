// Fryer-wide status, the boards' vat types and frypot layout, oil configuration, valve numbers,
// commissioning dates and the OQS oil type.
#pragma once

#include <cstdint>
#include <linux/can.h>

inline constexpr int kFryerStatusValues = 9; // value 2 is jibEmpty

// Per frypot, from UI_CONFIG; atoConfiguration is the raw value 0..3.
struct OilTypeConfig {
    int32_t freshOilType;
    int32_t wasteOilType;
    int32_t atoConfiguration;
    int32_t energyType;
    int32_t extra;
};

void updateFryerOilTypeInfo(const struct can_frame& frame, int firstVatPosition); // 0x001-0x006
void processFryerStatusMessage(const struct can_frame& frame);                    // 0x022
void processFryerStatusByteMessage(const struct can_frame& frame);                // 0x191
void processValveNumberMessage(const struct can_frame& frame);                    // 0x1D0
void processCommissioningDateMessage(const struct can_frame& frame);              // 0x340
void processLastAtoDateMessage(const struct can_frame& frame);                    // 0x341
void processOqsInfoMessage(const struct can_frame& frame);                        // 0x510
void processOqsOilTypeMessage(const struct can_frame& frame);                     // 0x530

// fryerStatus and the jibEmpty fragment when any value differs from the last report.
void sendfryerstatuspacket();
// The oil configuration fragment when the frypot's configuration changed.
void sendOilConfigToCloud(const OilTypeConfig& config, int position);
// totalFrypots, then one frypotType fragment per frypot.
void sendFrypotTypesToCloud();

void getFryerStatus(int32_t out[kFryerStatusValues]);

// Back to the start state, for unit tests.
void resetFryerStatusForTests();
