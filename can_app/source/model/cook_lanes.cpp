/*
 * Joins two kinds of CAN frame, cook state and temperatures, into one record per position and
 * lane, and reports it once both halves have arrived. processCookLaneMessage collects the halves;
 * sendcookingpacket translates the state, raises counters, drops repeats and passes the event to
 * the model's cooking sink. Cooks still running are remembered by frypot and lane position, so
 * cancelOpenCooks can close them later through the same path. All tables are guarded by the fryer
 * model lock.
 */
#include "model/cook_lanes.h"

#include "config/fryer_config.h"
#include "model/model_lock.h"
#include "model/model_sinks.h"
#include "model/software_type.h"
#include "model/vat_status.h"
#include "stores/counter_queue.h"

#include <array>
#include <cstring>

namespace {

constexpr canid_t kCookLaneState = 0x18F;
constexpr int kPositionNumbers = 13; // 1..12; row 0 holds no report
// One more than the reported positions: sendcookingpacket stores positions 0 to 3 only, so column
// 4 stays empty.
constexpr int kOpenLanePositions = 5;
constexpr int kReportedLanePositions = 4;
constexpr int kFrypots = 12;
constexpr uint8_t kStateHalf = 0x0F;
constexpr uint8_t kTemperatureHalf = 0xF0;

// Holds the state as reported, after translation, so it must be compared with a translated state.
struct LastReport {
    int32_t cookState;
    int32_t menuItem;
};
// No real report has these: the first report of every lane position is sent.
constexpr LastReport kNoReport{-1, -1};

// All under the fryer model lock.
CookLaneRecord cookLanes[kPositionNumbers][kCookLanes];
// The low four bits mark a state frame and the high four a temperature frame; 0xFF means the
// record is ready to send.
uint8_t cookLaneProgress[kPositionNumbers][kCookLanes];
// Rows here are frypot ids 1 to 12 with row 0 unused, whereas cookLanes is indexed by position
// number.
CookLaneRecord openCookLanes[kPositionNumbers][kOpenLanePositions];
using LastReports = std::array<std::array<LastReport, kReportedLanePositions>, kFrypots>;

LastReports freshLastReports()
{
    LastReports reports;
    for (auto& frypot : reports)
        frypot.fill(kNoReport);
    return reports;
}

LastReports lastCookReport = freshLastReports();

void updateCookLaneRecord(CookLaneRecord& record, const struct can_frame& frame, int positionNo, int uiIndex,
                          uint8_t lane)
{
    const uint8_t* d = frame.data;
    // Position numbers start at 1 but the configuration lookup starts at 0.
    record.frypotId = static_cast<int8_t>(getVatIdAtPosition(positionNo - 1));
    record.lanePosition = static_cast<int8_t>(getLanePosition(static_cast<int8_t>(uiIndex), lane, getSoftwareType()));
    record.cookState = static_cast<int8_t>(d[3]);
    // The three bytes are big-endian: 0x00, 0x01, 0x2C give 300.
    record.value = (d[5] << 16) | (d[6] << 8) | d[7];
    record.menuItem = static_cast<int8_t>(d[4]);
    const int32_t now = static_cast<int32_t>(modelSinks().epochNow());
    // State 0 opens a cook and notes its start; states 3 and 4 close it. A start at 1000 and an
    // end at 1180 give 180 seconds, while other states leave the times alone.
    if (record.cookState == 0) {
        record.startTime = now;
        record.durationSec = 0;
    } else if (record.cookState == 3 || record.cookState == 4) {
        record.endTime = now;
        // A cook whose start was never seen has no duration.
        const bool started = record.startTime != 0 && record.startTime < record.endTime;
        record.durationSec = started ? record.endTime - record.startTime : 0;
    }
    copyMenuItemName(uiIndex, record.menuItem, record.itemName);
}

// Four 9-bit values in data[3..7], little-endian: value k in bits 9k to 9k + 8.
void storeTemperatures(CookLaneRecord& record, const uint8_t* d)
{
    // The four values need 36 bits, so five bytes are gathered. With data[3] = 0x5E and data[4] =
    // 0x01, value 0 takes its ninth bit from the second byte and is 0x15E, or 350.
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i)
        bits |= static_cast<uint64_t>(d[3 + i]) << (8 * i);
    auto value = [bits](int k) { return static_cast<uint16_t>((bits >> (9 * k)) & 0x1FF); };
    record.temp4 = value(0);
    record.temp3 = value(1);
    // The frame order is temp4, temp3, temp1, temp2, so the third and fourth values are not in
    // descending order.
    record.temp1 = value(2);
    record.temp2 = value(3);
}

bool validFrypot(int frypotId)
{
    return frypotId >= 1 && frypotId <= kFrypots;
}

} // namespace

void processCookLaneMessage(const struct can_frame& frame)
{
    const bool stateFrame = frame.can_id == kCookLaneState;
    const uint8_t uiBit = frame.data[0];
    // State frames give vat and lane a byte each. Temperature frames pack them into one, vat in
    // bit 0 and lane above it: 5 means vat 1, lane 2.
    const uint8_t vat = stateFrame ? frame.data[1] : (frame.data[1] & 1);
    const uint8_t lane = stateFrame ? frame.data[2] : static_cast<uint8_t>(frame.data[1] >> 1);
    const uint8_t ui = uiBitToNumber(uiBit);
    const int n = getUiVatPositionNo(uiBit, vat);
    // Keeps n and lane inside the tables and drops positions without a frypot. It also rules out
    // ui 0, which would make the index ui - 1 negative.
    if (ui == 0 || n < 1 || n >= kPositionNumbers || lane >= kCookLanes || getVatIdAtPosition(n - 1) == 0)
        return;
    // Only a state frame carries a menu item in data[4]; in a temperature frame that byte is part
    // of the readings, so it is not tested.
    if (stateFrame && frame.data[4] >= kMenuItemsPerUi)
        return;

    FryerModelLock lock(fryerModelMutex());
    CookLaneRecord& record = cookLanes[n][lane];
    uint8_t& progress = cookLaneProgress[n][lane];
    if (stateFrame) {
        // The halves may come in either order. A repeated state frame overwrites the record but
        // does not complete it.
        progress |= kStateHalf;
        updateCookLaneRecord(record, frame, n, ui - 1, lane);
    } else {
        progress = static_cast<uint8_t>(kTemperatureHalf | (progress & kStateHalf));
        storeTemperatures(record, frame.data);
    }
    if (progress == (kStateHalf | kTemperatureHalf)) {
        sendcookingpacket(record, ui - 1);
        // Cleared even when nothing was reported, so the next report again needs one frame of each
        // kind.
        progress = 0;
    }
}

// Runs with the lock already held when called from this file's other functions, so the fryer model
// lock has to be recursive. Every path returns 1, so the result does not tell whether an event was
// sent.
int sendcookingpacket(const CookLaneRecord& report, int uiIndex)
{
    FryerModelLock lock(fryerModelMutex());
    // A copy is changed below, so the lane's own record keeps the state it received.
    CookLaneRecord record = report;
    if (isMenuNameComplete(uiIndex, record.menuItem) == 0 || !validFrypot(record.frypotId))
        return 1;
    const VatCounterRow counters = counterRowForEvent(record.frypotId);
    // Incoming states are translated for the event: 0 becomes 1 and 4 becomes 0, while 2 and 3
    // stay. Any other state is dropped.
    switch (record.cookState) {
    case 0:
        record.cookState = 1;
        break;
    case 2:
        break;
    case 3:
        raiseCounter(record.frypotId, "cook_completed_count");
        break;
    case 4:
        record.cookState = 0;
        raiseCounter(record.frypotId, "cook_canceled_count");
        break;
    default:
        return 1;
    }
    if (record.lanePosition < 0 || record.lanePosition >= kReportedLanePositions)
        return 1;
    LastReport& last = lastCookReport[record.frypotId - 1][record.lanePosition];
    // Boards repeat their state, so only a change of state or item goes out. State 1 with item 5
    // twice gives one event; state 2 with item 5 gives another.
    if (last.cookState == record.cookState && last.menuItem == record.menuItem)
        return 1;
    const char* lastTpm = counters.lastTpmText[0] != '\0' ? counters.lastTpmText : "0";
    modelSinks().cooking(record.frypotId, record.lanePosition, record.menuItem, record.itemName, record.cookState,
                     record.value, record.temp1, record.temp2, record.temp3, record.temp4, record.durationSec,
                     lastTpm);
    last = {record.cookState, record.menuItem};
    CookLaneRecord& open = openCookLanes[record.frypotId][record.lanePosition];
    // Translated states 1 and 2 mean the cook is still running and is kept for a later cancel; 3
    // and 0 end it and empty the entry.
    if (record.cookState == 1 || record.cookState == 2)
        open = record;
    else
        open = CookLaneRecord{};
    return 1;
}

void cancelOpenCooks(int frypotId, int uiIndex)
{
    if (!validFrypot(frypotId))
        return;
    FryerModelLock lock(fryerModelMutex());
    for (CookLaneRecord& open : openCookLanes[frypotId]) {
        // Frypot id 0 marks an empty entry, since real ids start at 1.
        if (open.frypotId == 0)
            continue;
        CookLaneRecord canceled = open;
        canceled.cookState = 4;
        // Emptied before sending, because sendcookingpacket can return early, for instance on an
        // incomplete menu name, and would then leave the cook open.
        open = CookLaneRecord{};
        sendcookingpacket(canceled, uiIndex);
    }
}

// Returns a copy taken under the lock. An id or position out of range gives the same empty record
// as a lane with no open cook.
CookLaneRecord getOpenCook(int frypotId, int lanePosition)
{
    if (!validFrypot(frypotId) || lanePosition < 0 || lanePosition >= kOpenLanePositions)
        return CookLaneRecord{};
    FryerModelLock lock(fryerModelMutex());
    return openCookLanes[frypotId][lanePosition];
}

void resetCookLanesForTests()
{
    FryerModelLock lock(fryerModelMutex());
    std::memset(cookLanes, 0, sizeof cookLanes);
    std::memset(cookLaneProgress, 0, sizeof cookLaneProgress);
    std::memset(openCookLanes, 0, sizeof openCookLanes);
    // Not zeroed like the other tables: state 0 with item 0 is a possible real report, and the
    // first one would be dropped as a repeat.
    lastCookReport = freshLastReports();
    resetMenuStore();
}
