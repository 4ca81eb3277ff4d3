/*
 * Gathers texts from the cloud agent and starts a connectivity check once all the needed ones are
 * in. The store functions parse each message, save its items under the data mutex and raise a
 * received flag. vettorPeriodicCheck, called repeatedly, does nothing without a request; otherwise
 * it asks the agent once, waits for the flags over later calls, and then runs the check and clears
 * the request. An existing stub file bypasses the waiting. Progress lives in the atomics of
 * CheckState, while texts and flags need the mutex.
 */
#include "services/tester.h"

#include "config/fryer_config.h"
#include "dbus/command_state.h"
#include "events/cloud_events.h"
#include "requests/json_value.h"
#include "services/tester_state.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vettor {
namespace {

constexpr int networkCellular = 3;

CheckState state;
// Recursive because vettorPeriodicCheck holds it while runVettorCheck runs, and code reached from
// there may lock it again on the same thread.
std::recursive_mutex mutex;

// Under mutex.
char vettorData[vettorItemCount][kVettorTextSize];
struct Received {
    bool commonData, pingData, cloudData, signalData;
} received{};

std::mutex pathMutex;
std::string reportFile = kVettorReportPath;
std::string stubFile = kVettorStubPath;

struct ItemKey {
    const char* key;
    VettorItem item;
};

// Reads each key of the text outside the lock; the found values are stored together.
template <size_t N>
void storeItems(const char* text, const ItemKey (&keys)[N], const char* missingText, VettorItem missingItem,
                bool Received::*flag)
{
    char values[N][kVettorTextSize] = {};
    bool found[N] = {};
    for (size_t i = 0; i < N; ++i)
        found[i] = getJsonObjectValue(text, keys[i].key, values[i], kVettorTextSize) == 1;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (size_t i = 0; i < N; ++i) {
        // An absent key normally keeps its old text. Given a missingText, it is replaced for
        // missingItem alone, or for every absent item when missingItem is vettorItemCount. So
        // common data without "IMEI=" keeps the old IMEI, but without "SIGNAL_STRENGTH=" that item
        // becomes "NULL".
        if (found[i])
            setText(keys[i].item, values[i]);
        else if (missingText != nullptr && (missingItem == vettorItemCount || missingItem == keys[i].item))
            setText(keys[i].item, missingText);
    }
    // Raised even if no key was found: the arrival of the message is what the periodic check waits
    // for.
    received.*flag = true;
}

} // namespace

CheckState& check()
{
    return state;
}

std::recursive_mutex& dataMutex()
{
    return mutex;
}

// Hands out the shared buffer itself, so the caller must hold dataMutex for as long as it uses the
// pointer; getVettorText returns a copy instead.
char* text(VettorItem item)
{
    return vettorData[item];
}

void setText(VettorItem item, const char* value)
{
    // A null value is stored as an empty text, and a long one is cut to the buffer size.
    std::snprintf(vettorData[item], kVettorTextSize, "%s", value != nullptr ? value : "");
}

std::string reportPath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return reportFile;
}

std::string stubPath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return stubFile;
}

} // namespace vettor

using vettor::check;

void setVettorRequest(int value)
{
    // A second request while the first waits for the agent: one lost text of the agent would
    // otherwise leave every later request unanswered.
    if (check().request.exchange(static_cast<uint8_t>(value)) != 0 && value != 0)
        check().agentAsked.store(0);
}

void storeVettorCommonData(const char* text)
{
    static constexpr vettor::ItemKey keys[] = {
        {"MODEM_MANUFACTURER=", vtModemManufacturer}, {"CCI=", vtSimNumber},
        {"SIMSTATUS=", vtSimStatus},                  {"MODEM_SERIAL_NUMBER=", vtModemSerialNumber},
        {"MODEM_MODEL_NUMBER=", vtModemModelNumber},  {"INTERNATIONAL_SIM_NUMBRER=", vtInternationalSimNumber},
        {"IMEI=", vtImei},                            {"MODEM_FIRMWARE_VERSION=", vtModemFirmwareVersion},
        {"APN=", vtApn},                              {"SIGNAL_STRENGTH=", vtSignalStrength},
        {"IP_ADDRESS=", vtIpAddress},
    };
    vettor::storeItems(text, keys, "NULL", vtSignalStrength, &vettor::Received::commonData);
}

void storeVettorPingData(const char* text)
{
    static constexpr vettor::ItemKey keys[] = {{"PING_RESULTS=", vtPingResults}};
    vettor::storeItems(text, keys, nullptr, vettorItemCount, &vettor::Received::pingData);
}

void storeVettorHearthLnData(const char* text)
{
    static constexpr vettor::ItemKey keys[] = {{"HEARTH_LINE_RESULTS=", vtHearthLineResults}};
    vettor::storeItems(text, keys, nullptr, vettorItemCount, &vettor::Received::cloudData);
}

void storeVettorSignalData(const char* text)
{
    static constexpr vettor::ItemKey keys[] = {{"RSRP=", vtRsrp}, {"RSRQ=", vtRsrq}};
    vettor::storeItems(text, keys, "NULL", vettorItemCount, &vettor::Received::signalData);
}

void vettorPeriodicCheck()
{
    vettor::CheckState& state = check();
    if (state.request.load() == 0)
        return;
    bool cellular = getNetworkMode() == vettor::networkCellular;
    std::unique_lock<std::recursive_mutex> lock(vettor::mutex);
    vettor::Received& got = vettor::received;
    // Signal data is awaited in cellular mode only; elsewhere the flag is raised here so it can't
    // hold up the check.
    if (!cellular)
        got.signalData = true;
    if (access(vettor::stubPath().c_str(), F_OK) == 0) {
        if (state.done.load() == 0) {
            state.done.store(1);
            state.stage.store(0);
            state.stubStage.store(0);
            runVettorCheck();
            state.request.store(0);
        }
        return;
    }
    if (got.commonData && got.pingData && got.cloudData && got.signalData) {
        if (state.done.load() == 0) {
            // Set before the run, because runVettorCheck may end in resetVettorCheck(0), which
            // clears done again. Setting it afterwards would undo that and block the next check.
            state.done.store(1);
            state.stage.store(0);
            state.stubStage.store(0);
            runVettorCheck();
        }
        // The next request must wait for new texts instead of running on these, and clearing
        // agentAsked below lets it ask the agent again.
        got.commonData = got.pingData = got.cloudData = false;
        if (cellular)
            got.signalData = false;
        state.request.store(0);
        state.agentAsked.store(0);
        return;
    }
    if (isIotStatusReceived() != 0 && state.agentAsked.load() == 0) {
        // Marked before sending, so later rounds don't repeat the question while the answer is
        // under way.
        state.agentAsked.store(1);
        // The store functions need this mutex; releasing it first lets an answer be saved while
        // the send is still running.
        lock.unlock();
        sendVettorMsgToCloud();
    }
}

void runVettorCheck()
{
    verifyConnectivityForVettor();
    // Stage 7 resets everything, done included, so a later request can run the check again. At any
    // other stage this function leaves done and the stage as they are.
    if (check().stage.load() == 7)
        resetVettorCheck(0);
}

int getVettorState() { return check().stage.load(); }
void setVettorState(int value) { check().stage.store(value); }
int getVettorStubStage() { return check().stubStage.load(); }
int isVettorCheckDone() { return check().done.load(); }
int getVettorResult() { return check().result.load(); }
void setVettorResult(int value) { check().result.store(static_cast<uint8_t>(value)); }

// A nonzero latch leaves done at 1, which keeps vettorPeriodicCheck from starting the check again;
// 0 opens it for the next request. Result and both stages go back to 0 either way.
void resetVettorCheck(int latch)
{
    check().done.store(latch != 0 ? 1 : 0);
    check().result.store(0);
    check().stage.store(0);
    check().stubStage.store(0);
}

std::string getVettorText(VettorItem item)
{
    std::lock_guard<std::recursive_mutex> lock(vettor::mutex);
    return vettor::text(item);
}

void setVettorPathsForTests(const char* report, const char* stub)
{
    std::lock_guard<std::mutex> lock(vettor::pathMutex);
    vettor::reportFile = report != nullptr ? report : kVettorReportPath;
    vettor::stubFile = stub != nullptr ? stub : kVettorStubPath;
}

void resetVettorForTests()
{
    std::lock_guard<std::recursive_mutex> lock(vettor::mutex);
    resetVettorCheck(0);
    check().request.store(0);
    check().agentAsked.store(0);
    std::memset(vettor::vettorData, 0, sizeof vettor::vettorData);
    vettor::received = {};
}
