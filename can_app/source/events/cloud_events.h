// Event texts and shadow fragments sent to the cloud agent. Each builder formats one text and
// sends it; outside texts are inserted JSON-escaped (events/json_text.h).
#pragma once

#include <cstdint>
#include <linux/can.h>

// Envelope events: serialNumber, brandId "BRANVIK", event and logData "code,STOREID,EPOCH,...".
struct FrypotStatusReport {
    int canCommLost, frypotId, status, temp2, temp1, temp3, temp4, flagA, flagB, auxWord, auxByte,
        auxState, runTime1, runTime2, tpm, vatAverage, predOilTpm, daysToDiscard, voqsUpdate,
        fibResetStatus;
};
void sendFrypotStatusEvent(const FrypotStatusReport& report);
// The nine fields in text order: values 0..5, the inverse of value 6, value 8, value 7.
void sendFryerStatusEvent(const int32_t fields[9]);
void sendFilterCycleEvent(int frypotId, int filterType, int stepReport, std::int64_t durationSec, int oilState,
                          int filterExtra, int filterMode);
void sendDisposeFiltrationEvent(int frypotId, int completed, std::int64_t durationSec, const char* prevDisposeDate,
                                int cooksCompleted, int filtersCompleted, const char* lastTpm,
                                int filtersCanceled);
void sendCookingEvent(int frypotId, int lanePosition, int menuItem, const char* menuItemName, int cookState,
                      int cookValue, int temp1, int temp2, int temp3, int temp4, std::int64_t durationSec,
                      const char* lastTpm);
void sendhealthpacket();
// Raised error: logs "fryPotId [%d]", sends the event, then hands the error to the error store.
void senderrorpacket(int8_t frypotId, uint16_t errorCode, int errorType);
// Cleared error from the stored texts; returns 0.
int senderrorclearpacket(const char* frypotIdText, const char* errorCodeText, const char* errorTypeText);
void sendCommissioningDateToCloud(uint8_t uiNumber, uint8_t byte1, uint8_t byte2, uint8_t byte3);

// Plain events.
void sendFileTransferCompletedToCloud(int fileTypeCode, int failed);
void sendUpdateRequestedToCloud(int requestCode);
void sendOqsFilterSettingsToCloud(const struct can_frame& frame);
void sendRemoteCookRespToCloud(const struct can_frame& frame);
void sendVettorMsgToCloud();
void sendNetworkStatusRequestToCloud();

// Device-shadow fragments.
void sendJibEmptyToCloud(int jibEmpty);
void sendOqsOilTypeToCloud(const char* oilType); // at most eight characters are used
void sendOilConfigFragment(int freshOilType, int atoReport, int wasteOilType, int energyType);
void sendTotalFrypotsToCloud(int totalFrypots);
void sendFrypotTypeToCloud(int frypotId, int frypotType);
void sendValveNumberToCloud(uint8_t uiNumber, uint8_t valveNumber);

// fileDownload and updateRequested file-type texts; nullptr for a code outside the table.
const char* fileDownloadTypeText(int fileTypeCode);
const char* updateRequestTypeText(int requestCode);
