/*
 * Turns values from the fryer into JSON texts and hands each one to sendEventText. Envelope events
 * carry the serial number, the brand, an event name and a comma-separated list in logData; the
 * others are plain event objects or fragments of a state/reported document with just the changed
 * settings. List values have no names, so their order is the contract with the receiver. A raised
 * error is also put in the error store, while the other senders keep nothing.
 */
#include "events/cloud_events.h"

#include "common/log.h"
#include "config/fryer_config.h"
#include "events/event_sink.h"
#include "events/json_text.h"
#include "model/vat_status.h"
#include "stores/error_mirror.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The opening shared by every envelope event: serial number, brand and event name.
#define ENVELOPE(name) "{\"serialNumber\":\"%s\",\"brandId\":\"BRANVIK\",\"event\":\"" name "\",\"logData\":\""

// Returned by value: the temporary lives until the end of the calling expression, so its c_str()
// stays valid while the event is formatted and sent.
std::string serialText() { return jsonText(getSerialNumber()); }
std::string storeIdText() { return jsonText(getStoreId()); }

// The index is the file type code, so entries must keep their places: 5 is "MENU", 12 is "GCW".
constexpr const char* kFileDownloadTypes[] = {"Invalid", "UIB", "SIB",  "VIB", "FIB",
                                              "MENU",    "OQS", "OQSOC", "UIC", "UIX",
                                              "IOB",     "GFW", "GCW",  "All images", "FUM_PACKAGE"};
// A separate numbering with no "Invalid" entry: "FIB" is 3 here but 4 in the download table, so a
// code must be looked up in the table of its own kind.
constexpr const char* kUpdateRequestTypes[] = {"UIB", "SIB",      "VIB", "FIB", "CBR", "OQS",        "OQS_OCD",
                                               "Config", "Firmware", "UIC", "UIX", "IOB", "FUM_PACKAGE"};

void sendErrorEvent(int frypotId, int errorCode, int errorType, int raised)
{
    // ENVELOPE leaves the logData string open, so each format that uses it ends with a quote and a
    // brace, and the serial number must be the first argument. Frypot 3, code 12, type 1, raised
    // gives the list 4, store id, time, 3, 12, 1, 1.
    sendEventText(formatEventText(ENVELOPE("error") "4,%s,%" PRId64 ",%d,%d,%d,%d\"}", serialText().c_str(),
                                  storeIdText().c_str(), eventEpochNow(), frypotId, errorCode, errorType, raised));
}

} // namespace

// Negative codes and codes past the table give nullptr, which a caller must test before printing
// it with %s. The text is a constant and is not to be freed.
const char* fileDownloadTypeText(int fileTypeCode)
{
    return fileTypeCode >= 0 && fileTypeCode < static_cast<int>(std::size(kFileDownloadTypes))
               ? kFileDownloadTypes[fileTypeCode]
               : nullptr;
}

const char* updateRequestTypeText(int requestCode)
{
    return requestCode >= 0 && requestCode < static_cast<int>(std::size(kUpdateRequestTypes))
               ? kUpdateRequestTypes[requestCode]
               : nullptr;
}

// canCommLost comes before the frypot id, and temp2 before temp1, unlike in the cooking event.
// Reordering the arguments to look tidy would swap values without any error.
void sendFrypotStatusEvent(const FrypotStatusReport& r)
{
    sendEventText(formatEventText(
        ENVELOPE("frypotStatus") "0,%s,%" PRId64 ",%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\"}",
        serialText().c_str(), storeIdText().c_str(), eventEpochNow(), r.canCommLost, r.frypotId, r.status,
        r.temp2, r.temp1, r.temp3, r.temp4, r.flagA, r.flagB, r.auxWord, r.auxByte, r.auxState, r.runTime1,
        r.runTime2, r.tpm, r.vatAverage, r.predOilTpm, r.daysToDiscard, r.voqsUpdate, r.fibResetStatus));
}

// The 9 in the parameter is not enforced by the language, which sees a plain pointer: the caller
// must supply nine readable values.
void sendFryerStatusEvent(const int32_t f[9])
{
    sendEventText(formatEventText(ENVELOPE("fryerStatus") "1,%s,%" PRId64 ",%d,%d,%d,%d,%d,%d,%d,%d,%d\"}",
                                  serialText().c_str(), storeIdText().c_str(), eventEpochNow(), f[0], f[1], f[2],
                                  f[3], f[4], f[5], f[6], f[7], f[8]));
}

void sendFilterCycleEvent(int frypotId, int filterType, int stepReport, std::int64_t durationSec, int oilState,
                          int filterExtra, int filterMode)
{
    // The duration is 64 bits wide and needs PRId64; a plain %d there could make the values after
    // it print wrongly.
    sendEventText(formatEventText(ENVELOPE("filterCycle") "2,%s,%" PRId64 ",%d,%d,%d,%" PRId64 ",%d,%d,%d\"}",
                                  serialText().c_str(), storeIdText().c_str(), eventEpochNow(), frypotId,
                                  filterType, stepReport, durationSec, oilState, filterExtra, filterMode));
}

void sendDisposeFiltrationEvent(int frypotId, int completed, std::int64_t durationSec, const char* prevDisposeDate,
                                int cooksCompleted, int filtersCompleted, const char* lastTpm,
                                int filtersCanceled)
{
    // The date and the TPM are texts placed without quotes of their own inside the logData string,
    // so both go through jsonText first.
    sendEventText(formatEventText(ENVELOPE("disposeFiltration") "3,%s,%" PRId64 ",%d,%d,%" PRId64 ",%s,%d,%d,%s,%d\"}",
                                  serialText().c_str(), storeIdText().c_str(), eventEpochNow(), frypotId,
                                  completed, durationSec, jsonText(prevDisposeDate).c_str(), cooksCompleted,
                                  filtersCompleted, jsonText(lastTpm).c_str(), filtersCanceled));
}

// The item's name follows its number in the list: lane 1, item 14, "Fries" gives 1,14,Fries and
// then the cook state.
void sendCookingEvent(int frypotId, int lanePosition, int menuItem, const char* menuItemName, int cookState,
                      int cookValue, int temp1, int temp2, int temp3, int temp4, std::int64_t durationSec,
                      const char* lastTpm)
{
    sendEventText(formatEventText(ENVELOPE("cooking")
                                  "8,%s,%" PRId64 ",%d,%d,%d,%s,%d,%d,%d,%d,%d,%d,%" PRId64 ",%s\"}",
                                  serialText().c_str(), storeIdText().c_str(), eventEpochNow(), frypotId,
                                  lanePosition, menuItem, jsonText(menuItemName).c_str(), cookState, cookValue,
                                  temp1, temp2, temp3, temp4, durationSec, jsonText(lastTpm).c_str()));
}

// The list ends after the time; this event carries no frypot or state values.
void sendhealthpacket()
{
    sendEventText(formatEventText(ENVELOPE("health") "5,%s,%" PRId64 "\"}", serialText().c_str(),
                                  storeIdText().c_str(), eventEpochNow()));
}

void senderrorpacket(int8_t frypotId, uint16_t errorCode, int errorType)
{
    LOG_INFO("fryPotId [%d]", frypotId);
    // Sized for the widest values with their terminator: "-128" needs 5 characters, "65535" 6 and
    // "-2147483648" 12.
    char idText[8];
    char codeText[8];
    char typeText[16];
    std::snprintf(idText, sizeof idText, "%d", frypotId);
    std::snprintf(codeText, sizeof codeText, "%u", static_cast<unsigned>(errorCode));
    std::snprintf(typeText, sizeof typeText, "%d", errorType);
    sendErrorEvent(frypotId, errorCode, errorType, 1);
    // The store takes the same three values as text, in the order in which senderrorclearpacket
    // takes them for the clearing event.
    storeRaisedError(idText, codeText, typeText);
}

// Sends the same event as a raised error but with 0 as its last value, and does not touch the
// error store. The texts must not be null; one that does not start with a number counts as 0. The
// result is 0 in every case.
int senderrorclearpacket(const char* frypotIdText, const char* errorCodeText, const char* errorTypeText)
{
    sendErrorEvent(std::atoi(frypotIdText), std::atoi(errorCodeText), std::atoi(errorTypeText), 0);
    return 0;
}

void sendCommissioningDateToCloud(uint8_t uiNumber, uint8_t byte1, uint8_t byte2, uint8_t byte3)
{
    // Unlike the other envelope events, this list has no leading event number, store id or time:
    // UI 2 with bytes 24, 5, 17 gives 2,24,5,17.
    sendEventText(formatEventText(ENVELOPE("commissioningDate") "%d,%d,%d,%d\"}", serialText().c_str(), uiNumber,
                                  byte1, byte2, byte3));
}

void sendFileTransferCompletedToCloud(int fileTypeCode, int failed)
{
    // Codes other than 5 and 12 count as controller software, even those outside the table: 40 is
    // sent as "controllerSoftware" with file type "Invalid", while 12 gives "config" with "GCW".
    const char* type = fileTypeCode == 5 ? "menu" : fileTypeCode == 12 ? "config" : "controllerSoftware";
    // A code beyond the table is reported with the table's own "Invalid".
    const char* fileType = fileDownloadTypeText(fileTypeCode);
    const std::string text =
        formatEventText("{\"event\":\"fileDownload\",\"type\":\"%s\",\"fileType\":\"%s\",\"status\":%d}", type,
                        fileType ? fileType : kFileDownloadTypes[0], failed != 0 ? 1 : 0);
    LOG_INFO("status message [%s]\n", text.c_str());
    sendEventText(text);
}

void sendUpdateRequestedToCloud(int requestCode)
{
    // Only the low byte is looked up: -1 becomes 255, is not in the table and ends in the warning,
    // which prints the code as it was passed.
    const char* fileType = updateRequestTypeText(static_cast<uint8_t>(requestCode));
    if (fileType == nullptr) {
        LOG_WARN("bad file type [%d]\n", requestCode);
        return;
    }
    const std::string text = formatEventText("{\"event\":\"updateRequested\",\"fileType\":\"%s\"}", fileType);
    LOG_INFO("status message [%s]\n", text.c_str());
    sendEventText(text);
}

void sendOqsFilterSettingsToCloud(const struct can_frame& frame)
{
    // The eight payload bytes go out in frame order, one per key, as numbers in quotes.
    const uint8_t* d = frame.data;
    sendEventText(formatEventText(
        "{\"event\":\"oqsFilterSettingsResp\",\"oqsType\":\"%d\",\"oqsOilType\":\"%d\",\"oqsDisplayType\":\"%d\","
        "\"discardNowTpmValue\":\"%d\",\"discardSoonTpmValue\":\"%d\",\"disposeDelayTimer\":\"%d\","
        "\"oqsSensorResetFlag\":\"%d\",\"changeOilNoticeDays\":\"%d\"}",
        d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]));
}

void sendRemoteCookRespToCloud(const struct can_frame& frame)
{
    const uint8_t* d = frame.data;
    const uint8_t positionNo = getUiVatPositionNo(d[0], d[1]);
    // Positions count from 1 and the vat lookup from 0, so position 3 asks for index 2. Position 0
    // is answered with frypot 0, which keeps index -1 out of the lookup.
    const int frypotId = positionNo == 0 ? 0 : getVatIdAtPosition(positionNo - 1);
    sendEventText(formatEventText("{\"event\":\"remoteCookResp\",\"frypot_id\":\"%d\",\"cmd\":\"%d\",\"lane_id\":"
                                  "\"%d\",\"command_value\":\"%d\",\"status\":\"%d\"}",
                                  frypotId, d[2], d[3], d[4], d[5]));
}

// A constant text with no values to fill in, so it skips formatEventText.
void sendVettorMsgToCloud() { sendEventText("{\"event\":\"vettorMsgRecieved\"}"); }

void sendNetworkStatusRequestToCloud() { sendEventText("{\"event\":\"networkstatusRequest\"}"); }

void sendJibEmptyToCloud(int jibEmpty)
{
    // A fragment with one setting at its full path; the five closing braces match the five levels
    // opened and must change with them.
    sendEventText(formatEventText(
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"jibEmpty\":\"%d\"}}}}}", jibEmpty));
}

void sendOqsOilTypeToCloud(const char* oilType)
{
    sendEventText(formatEventText(
        "{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\":{\"oqsOilType\":\"%s\"}}}}}",
        jsonText(oilType, 8).c_str()));
}

// The four settings travel in one fragment, so a caller needs all of them even when a single one
// has changed.
void sendOilConfigFragment(int freshOilType, int atoReport, int wasteOilType, int energyType)
{
    sendEventText(formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"configuration\": "
                                  "{\"freshOilType\": \"%d\",\"atoConfiguration\":\"%d\",\"wasteOilType\":\"%d\","
                                  "\"energyType\":\"%d\"}}}}}",
                                  freshOilType, atoReport, wasteOilType, energyType));
}

void sendTotalFrypotsToCloud(int totalFrypots)
{
    // The total sits directly under "reported", not under "softwareVersion" like the other
    // fragments.
    sendEventText(formatEventText("{\"state\":{\"reported\":{\"totalFrypots\":\"%d\"}}}", totalFrypots));
}

void sendFrypotTypeToCloud(int frypotId, int frypotType)
{
    // The id becomes part of the key, so frypot 3 is reported under "frypotId3" and each frypot
    // has an entry of its own.
    sendEventText(formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                                  "{\"frypotType\": \"%d\"}}}}}}",
                                  frypotId, frypotType));
}

void sendValveNumberToCloud(uint8_t uiNumber, uint8_t valveNumber)
{
    // The key is built from the UI number as given, without the vat lookup that the remote cook
    // response makes.
    sendEventText(formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                                  "{\"valveNumber\": \"%d\"}}}}}}",
                                  uiNumber, valveNumber));
}
