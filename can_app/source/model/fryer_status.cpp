/*
 * Decodes fryer-wide status and UI configuration frames and passes them to the model sinks. Status
 * bits from two messages are merged into one array, and oil settings are kept per vat position;
 * both are compared with the last values sent, so repeated frames produce no traffic.
 * Configuration frames first supply the vat type of each UI, and once all are known the layout is
 * assigned and the frypot types are sent. Only later frames then deliver oil settings. The
 * remaining handlers forward their data directly or ignore it.
 */
#include "model/fryer_status.h"

#include "common/log.h"
#include "config/fryer_config.h"
#include "model/model_lock.h"
#include "model/model_sinks.h"
#include "model/vat_status.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// All under fryerModelMutex().
std::array<int32_t, kFryerStatusValues> fryerStatus{};
// Starts as zeros, so a first status of all zeros is not sent.
std::array<int32_t, kFryerStatusValues> lastSentFryerStatus{};
std::array<OilTypeConfig, kVatPositions> lastSentOilConfig{};

int32_t bit(uint8_t byte, int number) { return (byte >> number) & 1; }

// Swaps 1 and 2 for the report; the stored configuration keeps the raw value.
int32_t atoReport(int32_t raw)
{
    switch (raw) {
    case 1:
        return 2;
    case 2:
        return 1;
    default:
        return raw; // 0 and 3 as they are
    }
}

// Compares extra as well, although the sink does not receive it: a change in extra alone sends the
// same four values again.
bool sameConfig(const OilTypeConfig& a, const OilTypeConfig& b)
{
    return a.freshOilType == b.freshOilType && a.wasteOilType == b.wasteOilType &&
           a.atoConfiguration == b.atoConfiguration && a.energyType == b.energyType && a.extra == b.extra;
}

// Sets firstUnknown only when it returns false. With no UIs configured the result is true.
bool allVatTypesKnown(int* firstUnknown)
{
    const int uis = std::min(getNumberOfUis(), kMaxUis);
    for (int ui = 0; ui < uis; ++ui) {
        if (getUiVatType(ui) == 0) {
            *firstUnknown = ui;
            return false;
        }
    }
    return true;
}

} // namespace

void processFryerStatusMessage(const struct can_frame& frame)
{
    const uint8_t* d = frame.data;
    FryerModelLock lock(fryerModelMutex());
    fryerStatus[0] = bit(d[1], 2);
    fryerStatus[1] = bit(d[1], 0);
    fryerStatus[2] = (bit(d[3], 4) || bit(d[3], 5)) ? 1 : 0;
    fryerStatus[3] = bit(d[2], 5);
    fryerStatus[4] = bit(d[3], 3);
    // Bit 1 of data[3] wins: 0x02 there gives 1. Without it, bit 7 of data[2] gives 0, and neither
    // bit gives 2.
    fryerStatus[5] = bit(d[3], 1) ? 1 : bit(d[2], 7) ? 0 : 2;
    fryerStatus[6] = bit(d[1], 7);
    // Value 7 is left out here because it comes from processFryerStatusByteMessage; each handler
    // keeps the other's values.
    fryerStatus[8] = bit(d[2], 3);
    sendfryerstatuspacket();
}

void processFryerStatusByteMessage(const struct can_frame& frame)
{
    FryerModelLock lock(fryerModelMutex());
    // The byte is signed: 0xFF is stored as -1.
    fryerStatus[7] = static_cast<int8_t>(frame.data[0]);
    sendfryerstatuspacket();
}

void sendfryerstatuspacket()
{
    FryerModelLock lock(fryerModelMutex());
    if (fryerStatus == lastSentFryerStatus) {
        return;
    }
    // The order differs from the array: value 6 goes out inverted, and value 8 comes before value
    // 7.
    const int32_t fields[9] = {fryerStatus[0], fryerStatus[1], fryerStatus[2],
                               fryerStatus[3], fryerStatus[4], fryerStatus[5],
                               fryerStatus[6] == 0 ? 1 : 0, fryerStatus[8], fryerStatus[7]};
    modelSinks().fryerStatus(fields);
    modelSinks().jibEmpty(fryerStatus[2]);
    lastSentFryerStatus = fryerStatus;
}

void getFryerStatus(int32_t out[kFryerStatusValues])
{
    // The lock keeps the copy from mixing values of two frames.
    FryerModelLock lock(fryerModelMutex());
    std::copy(fryerStatus.begin(), fryerStatus.end(), out);
}

void processValveNumberMessage(const struct can_frame& frame)
{
    const uint8_t ui = uiNumberFromMask(frame.data[0]);
    LOG_INFO("Received Valve Number Message:");
    LOG_INFO("frypotId: %d", ui);
    LOG_INFO("Valve Number: %d", frame.data[1]);
    modelSinks().valveNumber(ui, frame.data[1]);
}

void processCommissioningDateMessage(const struct can_frame& frame)
{
    modelSinks().commissioningDate(uiNumberFromMask(frame.data[0]), frame.data[1], frame.data[2], frame.data[3]);
}

void processLastAtoDateMessage(const struct can_frame&)
{
    // Logged by the dispatcher; nothing is kept.
}

void processOqsInfoMessage(const struct can_frame&)
{
    // Accepted, no effect.
}

void processOqsOilTypeMessage(const struct can_frame& frame)
{
    if (frame.data[0] == 0xFF) {
        return;
    }
    // The ninth byte stays zero, so a text filling all eight bytes is still terminated.
    char oilType[9] = {};
    std::memcpy(oilType, frame.data, 8);
    modelSinks().oqsOilType(oilType);
}

void updateFryerOilTypeInfo(const struct can_frame& frame, int firstVatPosition)
{
    // Two positions belong to each UI, so only the even first one is accepted: position 4 is UI
    // index 2, with vats at 4 and 5.
    if (firstVatPosition < 0 || firstVatPosition >= kVatPositions || firstVatPosition % 2 != 0) {
        return;
    }
    const int uiIndex = firstVatPosition / 2;
    const int p = firstVatPosition;
    FryerModelLock lock(fryerModelMutex());
    LOG_INFO("updateFryerOilTypeInfo vat_id %d type %d", uiIndex, getUiVatType(uiIndex));
    int firstUnknown = 0;
    if (getUiVatType(uiIndex) == 0) {
        // Bit 0 selects type 2, a UI with two frypots; otherwise it is type 1 with one.
        setUiVatType(static_cast<uint8_t>(uiIndex), (frame.data[0] & 1U) ? 2 : 1);
        if (!allVatTypesKnown(&firstUnknown)) {
            LOG_INFO("updateFryerOilTypeInfo vat_id %d", firstUnknown);
            return;
        }
        // Reached by the frame that fills in the last unknown type. Positions are assigned before
        // anything looks up vat ids by position.
        assignVatPositions();
        checkuitype();
        sendFrypotTypesToCloud();
        return; // this frame's oil configuration is not used
    }
    if (!allVatTypesKnown(&firstUnknown)) {
        return;
    }
    OilTypeConfig config{};
    config.freshOilType = frame.data[1];
    config.wasteOilType = frame.data[2];
    config.energyType = frame.data[3];
    // Frames with fewer than five bytes carry no extra value; 1 stands in for it.
    config.extra = frame.can_dlc >= 5 ? frame.data[4] : 1;
    // A vat id of 0 means no frypot at this position, so nothing is sent for it. Both vats share
    // the other settings but have their own ATO bits: data[0] = 0x24 gives raw 1 for the first and
    // 2 for the second.
    if (getVatIdAtPosition(p) != 0) {
        config.atoConfiguration = (frame.data[0] >> 2) & 3;
        sendOilConfigToCloud(config, p);
    }
    if (getVatIdAtPosition(p + 1) != 0) {
        config.atoConfiguration = (frame.data[0] >> 4) & 3;
        sendOilConfigToCloud(config, p + 1);
    }
}

void sendOilConfigToCloud(const OilTypeConfig& config, int position)
{
    if (position < 0 || position >= kVatPositions) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    if (sameConfig(config, lastSentOilConfig[position])) {
        return;
    }
    modelSinks().oilConfig(config.freshOilType, atoReport(config.atoConfiguration), config.wasteOilType,
                          config.energyType);
    lastSentOilConfig[position] = config;
}

void sendFrypotTypesToCloud()
{
    // Needs room for two entries per UI. UI types 2 and 1, for example, give a total of 3 and the
    // types 1, 2 and 0 for frypots 1 to 3.
    int types[kVatPositions];
    int count = 0;
    for (int ui = 0; ui < kMaxUis; ++ui) {
        const uint8_t type = getUiVatType(ui);
        if (type == 2) {
            types[count++] = 1;
            types[count++] = 2;
        } else if (type == 1) {
            types[count++] = 0;
        }
    }
    modelSinks().totalFrypots(count);
    for (int i = 0; i < count; ++i) {
        modelSinks().frypotType(i + 1, types[i]);
    }
}

void resetFryerStatusForTests()
{
    FryerModelLock lock(fryerModelMutex());
    fryerStatus.fill(0);
    lastSentFryerStatus.fill(0);
    lastSentOilConfig.fill(OilTypeConfig{});
}
