/*
 * Turns JSON command texts into single CAN frames, and a remote cook command that fails into an
 * event for the cloud. The senders read their keys into short buffers that start empty and convert
 * them with leadingDecimal, so a key that is missing or too long counts as 0. Commands aimed at
 * one vat first pass findFrypot, which supplies the UI bit and side that address it. No state is
 * kept between calls.
 */
#include "requests/fryer_commands.h"

#include <cstdint>
#include <string>

#include "events/event_sink.h"
#include "log.h"
#include "requests/can_requests.h"
#include "requests/json_value.h"
#include "requests/request_queue.h"

namespace {

// Destinations of the command values: 9 characters, 11 for the OQS settings.
using CommandField = char[10];
using OqsSettingField = char[12];

// The index is the byte position in the settings frame, so reordering these keys changes what the
// fryer receives.
constexpr const char* oqsSettingKeys[8] = {
    "oqsType",           "oqsOilType",         "oqsDisplayType",     "discardNowTpmValue",
    "discardSoonTpmValue", "disposeDelayTimer", "oqsSensorResetFlag", "changeOilNoticeDays",
};

} // namespace

int sendVirtualOqsTpmValuetoFryer(const char* text)
{
    CommandField uiId = "", tpmValue = "", oilLifeDays = "";
    getJsonObjectValue(text, "ui_id", uiId);
    getJsonObjectValue(text, "tpm_value", tpmValue);
    getJsonObjectValue(text, "oilLifeDays", oilLifeDays);
    std::int64_t frypotId = leadingDecimal(uiId);
    LOG_INFO("In requestVatoff vatIdCloud:%d\n", static_cast<int>(frypotId));
    FrypotLocation location{};
    // A missing or unknown ui_id ends here, before anything is queued.
    if (!findFrypot(frypotId, location))
        return 0;
    if (location.side == 0)
        LOG_INFO("In requestVatoff Left vat system PmsReqFrame.data[0]:%d \n", location.uiBit);
    else
        LOG_INFO("In requestVatoff Right vat system PmsReqFrame.data[0]:%d \n", location.uiBit);
    // The value travels high byte first: 300 is 0x012C and goes out as 1 and 44. The casts keep
    // the low 16 bits here and the low 8 bits of the days.
    auto tpm = static_cast<uint16_t>(leadingDecimal(tpmValue));
    auto days = static_cast<uint8_t>(leadingDecimal(oilLifeDays));
    auto tpmHigh = static_cast<uint8_t>(tpm >> 8);
    auto tpmLow = static_cast<uint8_t>(tpm & 0xFF);
    logPrintf("request can messsage for OQS TPM value : [%x], [%d], [%d], [%d], [%d]", canreq::oqsTpmValue,
              location.uiBit, tpmHigh, tpmLow, days);
    // Five values are given for a length of 8, so the last three bytes go out as zero.
    if (queueCanFrame(canreq::oqsTpmValue, 8, {location.uiBit, tpmHigh, tpmLow, days, location.side}) == 0) {
        LOG_ERROR("failed to send the req for the UINo:%s ", uiId);
        return 0;
    }
    return 1;
}

int requestQqsfilterSettings(const char* text)
{
    CommandField uiId = "";
    getJsonObjectValue(text, "ui_id", uiId);
    FrypotLocation location{};
    if (!findFrypot(leadingDecimal(uiId), location))
        return 0;
    logPrintf("request can messsage for OQS filter settings : [%x], [%d], [%d]", canreq::oqsFilterSettingsReq,
              location.uiBit, location.side);
    if (queueCanFrame(canreq::oqsFilterSettingsReq, 8, {location.uiBit, location.side}) == 0) {
        LOG_ERROR("failed to send the req for the UINo:%s ", uiId);
        return 0;
    }
    return 1;
}

int setOQSsettings(const char* text)
{
    uint8_t data[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        // A fresh buffer for each key matters: a failed read leaves it untouched, and a shared one
        // would carry the previous setting into this byte.
        OqsSettingField value = "";
        getJsonObjectValue(text, oqsSettingKeys[i], value);
        data[i] = static_cast<uint8_t>(leadingDecimal(value) & 0xFF);
    }
    if (queueCanFrame(canreq::oqsFilterSettings, 8, data) == 0) {
        LOG_ERROR("failed to send the req for the UINo");
        return 0;
    }
    return 1;
}

int sendRemoteCook(int command, const char* text)
{
    CommandField frypotId = "", laneId = "", commandValue = "";
    getJsonObjectValue(text, "frypot_id", frypotId);
    FrypotLocation location{};
    if (!findFrypot(leadingDecimal(frypotId), location)) {
        // The error event is the answer to this command, so the result is 1 although no frame was
        // queued.
        sendRemoteCookErrorToCloud(text, command, remoteCookUnknownFrypot);
        return 1;
    }
    getJsonObjectValue(text, "lane_id", laneId);
    // A cancel has no command value; the buffer stays empty and the fifth byte goes out as 0.
    if (command != remoteCancelCook)
        getJsonObjectValue(text, "command_value", commandValue);
    logPrintf("can messsage: [%x], [%d], [%d]", canreq::remoteCookingCmd, location.uiBit, location.side);
    if (queueCanFrame(canreq::remoteCookingCmd, 8,
                      {location.uiBit, location.side, static_cast<uint8_t>(command),
                       static_cast<uint8_t>(leadingDecimal(laneId)), static_cast<uint8_t>(leadingDecimal(commandValue))})
        == 0) {
        LOG_ERROR("failed to send the req for the UINo:%s ", frypotId);
        // Here the cloud gets the event and the caller also gets 0, unlike the unknown frypot
        // above.
        sendRemoteCookErrorToCloud(text, command, remoteCookNotQueued);
        return 0;
    }
    return 1;
}

void sendRemoteCookErrorToCloud(const char* text, int command, int status)
{
    if (text == nullptr)
        return;
    JsonObjectPtr root(json_tokener_parse(text));
    if (!root || !json_object_is_type(root.get(), json_type_object))
        return;
    // Only the event name is replaced. The other members of the command stay, so the answer
    // carries the frypot and lane it was sent with.
    json_object_object_del(root.get(), "event");
    json_object_object_add(root.get(), "event", json_object_new_string("remoteCookResp"));
    // Command and status are added as strings, so status 11 appears as "11". The root object takes
    // ownership of each added value.
    json_object_object_add(root.get(), "cmd", json_object_new_string(std::to_string(command).c_str()));
    json_object_object_add(root.get(), "status", json_object_new_string(std::to_string(status).c_str()));
    // The text belongs to root and is valid only while root lives, so it is handed over before the
    // function returns.
    sendEventText(json_object_to_json_string(root.get()));
}

void VT_sendNegativeresponseparams(uint8_t stage, uint8_t result)
{
    // A frame that cannot be queued is only logged; the caller gets no result.
    if (queueCanFrame(canreq::vettorResponse, 5, {stage, result}) != 0)
        LOG_INFO("VETTOR. sent VT_sendNegativeresponseparams");
    else
        LOG_ERROR("VETTOR. failed VT_sendNegativeresponseparams");
}
