/*
 * Decides for each received text whether it is acted on, reshaped, forwarded or dropped. Texts of
 * the event signal pass a brand gate made of isForwardEnabled and isBrandIgnored, which judgeBrand
 * moves; texts of the UI signal do not look at that gate. Both handlers share brandId: the event
 * side stores it, and the UI side uses it to choose the error format. What is forwarded leaves
 * through storeOrPublishMsg, directly or by way of frameErrorMsg.
 */
#include "publishSubscribe/event_intake.h"

#include "log.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/error_events.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/store_or_publish.h"
#include "publishSubscribe/tester_stats.h"
#include "publishSubscribe/update_packages.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> globalSerialDbusMsg{0};
std::atomic<uint8_t> isForwardEnabled{0};
std::atomic<uint8_t> isBrandIgnored{0};
std::atomic<uint8_t> isMenuFW_updateNotified{0};

namespace {

// A text longer than the working copy could never be published whole; it is dropped, not cut.
bool fitsWorkingCopy(uint32_t serial, const std::string& text)
{
    if (text.size() < workingCopySize)
        return true;
    LOG_ERROR("[%u]message of %zu characters is too long; dropped", serial, text.size());
    return false;
}

// The brand gate: only texts with a serial number move it.
void judgeBrand(uint32_t serial, const char* text)
{
    char dbuff[128] = {};
    if (getJsonObjectValue(text, "serialNumber", dbuff, sizeof dbuff) == 0)
        return;
    serialNumber.set(dbuff);
    LOG_INFO("[%u]S serialno ch value: %s\n", serial, dbuff);
    if (getJsonObjectValue(text, "brandId", dbuff, sizeof dbuff) == 1) {
        brandId.set(dbuff);
        LOG_INFO("[%u]BrandID serach value: %s\n", serial, dbuff);
    }
    // "BRANVIK-QX40" also contains "BRANVIK", so it has to be tested first. A brand that matches
    // neither test leaves both flags as they were. isBrandIgnored is not cleared here: while it is
    // 1, a later BRANVIK text sets isForwardEnabled but the event side still forwards nothing.
    if (std::strstr(dbuff, "VORSK") != nullptr || std::strstr(dbuff, "BRANVIK-QX40") != nullptr) {
        isBrandIgnored.store(1);
        isForwardEnabled.store(0);
    } else if (std::strstr(dbuff, "BRANVIK") != nullptr) {
        LOG_INFO("[%u]------------------ Device = BRANVIK ---------- \n", serial);
        isForwardEnabled.store(1);
    }
}

void answerServiceTester()
{
    gatherVettorStat();
    LOG_INFO("VETTOR. Gather and send cellular data");
    // This looks at the slot filled at start, not at networkMode, which handleUiSignal can change
    // while the agent runs.
    if (std::strcmp(deviceConfigContent[slot::NetworkType], "CELLULAR") == 0)
        gatherVettorSignalData();
    char item[128];
    // Each item is a bare name and value pair in quotes, without braces. The buffer is reused, so
    // the first item must be sent before the second is written.
    std::snprintf(item, sizeof item, "\"HEARTH_LINE_RESULTS=\":\"%s\"",
                  isHLConnected.load() ? "HEARTH_LINE_CONNECTED" : "HEARTH_LINE_NOT_CONNECTED");
    sendToPellorVettorData("pellorVettorHearthLnData", item);
    std::snprintf(item, sizeof item, "\"PING_RESULTS=\":\"%s\"",
                  isPingAlive.load() ? "INTERNET_ALIVE" : "INTERNET_NOT_ALIVE");
    sendToPellorVettorData("pellorVettorPingData", item);
    LOG_INFO("VETTOR. Cellular data was gathered and sent");
}

} // namespace

void handleEventSignal(uint32_t serial, int joinResult, const std::string& text)
{
    if (joinResult != 0 || text.empty() || !fitsWorkingCopy(serial, text))
        return;
    const char* working = text.c_str();
    // Comes before the gate is tested below, so a text that brings a BRANVIK brand can open the
    // gate for itself.
    judgeBrand(serial, working);
    if (std::strstr(working, "networkSettings") != nullptr)
        LOG_INFO("network settings event received... setting up network connection [%s]\n ", working);
    if (std::strstr(working, "networkstatusRequest") != nullptr) {
        LOG_INFO("networkstatusRequest received. [%s]\n ", working);
        sendIotStatusForsed();
        // Closes the gate for this text and for those after it, until judgeBrand sees a BRANVIK
        // text again.
        isForwardEnabled.store(0);
    }
    if (std::strstr(working, "vettorMsgRecieved") != nullptr)
        answerServiceTester();
    if (isBrandIgnored.load() == 0 && isForwardEnabled.load() == 1)
        storeOrPublishMsg(working);
}

void handleUiSignal(uint32_t serial, int joinResult, const std::string& text)
{
    if (joinResult == -1) {
        LOG_INFO("\n***** Undefined format message type *****");
        return;
    }
    if (text.empty() || !fitsWorkingCopy(serial, text))
        return;
    const char* working = text.c_str();
    char eventName[50] = {};
    getJsonObjectValue(working, "event", eventName, sizeof eventName);
    LOG_INFO("Event from Proxy [%s]\n", eventName);
    std::string brand = brandId.get();
    // Here the brand must match exactly, while judgeBrand accepts it as part of a longer value.
    // frameErrorMsg forwards the event itself, hence the return; errors of other brands go on
    // below as ordinary events.
    if (std::strstr(eventName, "error") != nullptr && (brand == "VORSK" || brand == "BRANVIK-QX40")) {
        frameErrorMsg(working);
        return;
    }
    if (std::strstr(eventName, "networkSettings") != nullptr) {
        char mode[50] = {};
        // Without a networkMode in the text the old mode stays. addDataToDeviceConf writes this
        // value as NETWORK_TYPE whenever it runs. The event is used up here and not forwarded.
        if (getJsonObjectValue(working, "networkMode", mode, sizeof mode) == 1)
            networkMode.set(mode);
        LOG_INFO("networkSettings Received [%s]\n", networkMode.get().c_str());
        return;
    }
    // Done once, at the first UI text that gets this far; reshaped errors and network settings
    // return earlier and do not trigger it.
    if (isMenuFW_updateNotified.load() == 0) {
        sendDbusNotificationforUI();
        isMenuFW_updateNotified.store(1);
    }
    storeOrPublishMsg(working);
}

void resetIntakeStateForTests()
{
    isForwardEnabled.store(0);
    isBrandIgnored.store(0);
    isMenuFW_updateNotified.store(0);
}
