/*
 * Turns CAN frames into filter cycle and disposal events through a small state machine. A
 * FILTRATION frame is mapped to a state and a filter type, its phase byte starts or ends the
 * operation, and step frames complete it with the type derived from the stored state. Both paths,
 * and the filter mode, lead to sendfilterpacket, which keeps the duration clock, raises the counts
 * and decides whether an event goes out. State, clock and mode exist once for the fryer, so the
 * order of frames matters; just the code 2 and cancel flags are kept per vat position.
 */
#include "model/filtration.h"

#include "config/fryer_config.h"
#include "events/cloud_events.h"
#include "events/event_sink.h"
#include "model/model_lock.h"
#include "model/sw_versions.h"
#include "model/vat_status.h"
#include "services/timer.h"
#include "stores/counter_store.h"

#include <array>
#include <atomic>

namespace {

constexpr uint8_t kNothingTracked = 0xFF;
constexpr int kNoState = -1;

// All under fryerModelMutex() but filtrationState, which the timer reads.
std::atomic<uint8_t> filtrationState{kNothingTracked};
// Holds the filter type given to startPhase, not a filtrationState code; code 23 reports this type
// as completed.
int pendingFiltrationState = kNothingTracked;
// Set by FILTRATION code 2 and cleared by a step frame other than 1/1 for the same position.
std::array<uint8_t, kVatPositions> filterCode2Flags{};
// Set when a 1/1 step frame follows code 2; endPhase then reports the operation as canceled.
std::array<uint8_t, kVatPositions> filterCancelFlags{};
// Set when code 23 closes an operation and cleared by the next reported start; endPhase reads it
// for oil disposal.
uint8_t pendingClosedFlag = 0;
std::int64_t filterClockStart = 0;
// Lets a start be timed once: a completion without a running clock reports a duration of 0.
uint8_t filterClockRunning = 0;
// 0 is no mode; otherwise the frame's mode code plus 1. A completion in mode 2 also turns it into
// 5.
int32_t filterMode = 0;
// Goes out with the next filter cycle event and is then cleared.
int8_t filterExtraValue = 0;

bool isSoftwareType1Or4(uint8_t type) { return type == 1 || type == 4; }

struct Operation {
    int state; // the new filtrationState, kNoState when unchanged
    int filterType;
};

// FILTRATION's operation code: the state it records and the filter type it reports.
Operation operationFor(uint8_t code, uint8_t softwareType)
{
    switch (code) {
    case 3:
    case 19:
        return {3, softwareType == 3 ? 9 : 3};
    case 4:
        return {4, isSoftwareType1Or4(softwareType) ? 2 : 13};
    case 5:
        return {5, 5};
    case 6:
        return {6, 10};
    case 7:
        return {7, 11};
    case 8:
        return {8, 14};
    case 9:
        return {9, 6};
    case 12:
        return {12, 12};
    case 13:
        return {13, 6};
    case 16:
        return {16, 15};
    case 21:
    case 22:
        return {21, 1};
    case 24:
    case 25:
        return {24, 4};
    case 26:
    case 27:
        // Type 0 is a real type here and runs the phases, unlike kNoFilterType (-1). State 26 is
        // recorded in either case.
        return {26, isSoftwareType1Or4(softwareType) ? 2
                    : softwareType == 2              ? 7
                    : softwareType == 3              ? 0
                                                     : kNoFilterType};
    case 28:
    case 29:
    case 32:
    case 33:
        return {28, 8};
    case 30:
    case 31:
        return {26, 7};
    default: // 2 and 23 are handled by the caller; the rest is not tracked
        return {kNoState, kNoFilterType};
    }
}

// data[0]: UI bit in bits 0-5; selector 1 or 3 names the UI's first vat, 0 or 2 its second.
uint8_t framePosition(uint8_t byte0)
{
    // For example 0x41 is selector 1 with UI bit 1, the first vat; 0x81 is selector 2, the second
    // vat of the same UI. Callers treat a result of 0 as no position.
    const uint8_t selector = byte0 >> 6;
    return getUiVatPositionNo(byte0 & 0x3F, selector == 1 || selector == 3 ? 0 : 1);
}

// Step state of a FILTRATION_STEP sub-step code; kFilterCompleted for the completion codes.
int subStepState(uint8_t code)
{
    // Among these results only kFilterCompleted leads to an event; sendfilterpacket drops 4 to 10
    // and 13.
    switch (code) {
    case 3:
        return 5;
    case 4:
        return 6;
    case 8:
        return 4;
    case 9:
        return 7;
    case 16:
        return 8;
    case 35:
        return 9;
    case 46:
        return 10;
    case 11:
    case 72:
        return kFilterCompleted;
    default:
        return kFilterOtherSubStep;
    }
}

// The event has its own numbering: a start (0) is reported as 1, while the accepted states 1 and
// 11 become 0.
int stepReportValue(int state)
{
    switch (state) {
    case kFilterStarted:
        return 1;
    case kFilterCompleted:
        return 2;
    case kFilterCanceled:
        return 3;
    default: // accepted, also by a filter mode
        return 0;
    }
}

void sendDisposal(int frypotId, int state, std::int64_t durationSec)
{
    // The row is read and sent before the reset, so the event carries the totals up to this
    // disposal. A canceled disposal keeps the counts.
    const VatCounterRow row = readVatCounterRow(frypotId);
    sendDisposeFiltrationEvent(frypotId, state == kFilterCompleted ? 1 : 0, durationSec, row.prevDisposeDateText,
                               row.cookCompleted, row.filterCompleted, row.lastTpmText, row.filterCanceled);
    if (state == kFilterCompleted) {
        resetCountsAfterDisposal(frypotId, eventEpochNow());
    }
}

void endPhase(uint8_t positionNo, int type)
{
    // The caller has just stored the state of this same frame, so an end frame with code 13 is
    // completed here even when no start was seen.
    const uint8_t state = filtrationState;
    if (state == 13) {
        sendfilterpacket(positionNo, type, kFilterCompleted);
    } else if (positionNo != 0 && filterCancelFlags[positionNo - 1] != 0 && type != 15) {
        sendfilterpacket(positionNo, type, kFilterCanceled);
    } else if (type == 10 || type == 15) {
        sendfilterpacket(positionNo, type, kFilterCompleted);
    }
    if (pendingClosedFlag != 0 && type == kOilDisposal) {
        sendfilterpacket(positionNo, type, kFilterCanceled);
        pendingClosedFlag = 0;
    }
    // Ending in one of these pairs counts as a cancel; their completion comes from a step frame or
    // code 23. For example code 21 with phase 2 gives state 21, type 1 and a canceled report.
    const bool canceledByState = (state == 26 && type == 7) || (state == 4 && type == 13) ||
                                 (state == 4 && type == 2) || (state == 3 && type == 9) ||
                                 (state == 3 && type == 3) || (state == 21 && type == 1) ||
                                 (state == 24 && type == 4);
    if (canceledByState) {
        sendfilterpacket(positionNo, type, kFilterCanceled);
    }
    filtrationState = kNothingTracked;
}

void startPhase(uint8_t positionNo, int type)
{
    // State 13 reports no start and leaves the pending type alone.
    if (filtrationState != 13) {
        sendfilterpacket(positionNo, type, kFilterStarted);
        pendingFiltrationState = type;
        pendingClosedFlag = 0;
    }
    const uint8_t state = filtrationState;
    // Outside software type 3 these states are not tracked between frames, so neither steps nor
    // code 23 can complete them. For example code 6, phase 1 reports type 10 as started and
    // forgets it; code 6, phase 2 stores state 6 again and reports completed.
    if (getSoftwareType() != 3 && (state == 9 || state == 13 || state == 6)) {
        pendingFiltrationState = kNothingTracked;
        filtrationState = kNothingTracked;
    }
}

} // namespace

int getFilterCycleType(uint8_t state)
{
    const uint8_t softwareType = getSoftwareType();
    switch (state) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 12:
    case 16:
    case 21:
    case 24:
    case 28:
        // Works because each state listed here is also a code that operationFor maps to itself,
        // such as 21 for codes 21 and 22.
        return operationFor(state, softwareType).filterType;
    // Kept apart from operationFor, which gives type 0 for software type 3; here that case has no
    // type, so its steps are not reported.
    case 26:
        return isSoftwareType1Or4(softwareType) ? 2 : softwareType == 2 ? 7 : kNoFilterType;
    default: // 9, 13, nothing tracked, ...
        return kNoFilterType;
    }
}

void processFiltrationMessage(const struct can_frame& frame)
{
    FryerModelLock lock(fryerModelMutex());
    const uint8_t positionNo = framePosition(frame.data[0]);
    const uint8_t code = frame.data[1];
    const Operation operation = operationFor(code, getSoftwareType());
    if (code == 2 && positionNo != 0) {
        filterCode2Flags[positionNo - 1] = 1;
    }
    // Must come before the phase switch, since startPhase and endPhase read the new state.
    // Untracked codes leave the old state in place.
    if (operation.state != kNoState) {
        filtrationState = static_cast<uint8_t>(operation.state);
    }
    if (operation.filterType != kNoFilterType) {
        switch (frame.data[2]) {
        case 1:
            startPhase(positionNo, operation.filterType);
            break;
        case 2:
            endPhase(positionNo, operation.filterType);
            break;
        case 3:
            // The state was just stored from this frame, so only code 9 passes.
            if (filtrationState == 9) {
                sendfilterpacket(positionNo, operation.filterType, kFilterCompleted);
            }
            break;
        default:
            break;
        }
    }
    // Code 23 closes the operation started last.
    if (code == 23 && pendingFiltrationState != kNothingTracked) {
        sendfilterpacket(positionNo, pendingFiltrationState, kFilterCompleted);
        pendingClosedFlag = 1;
        pendingFiltrationState = kNothingTracked;
        filtrationState = kNothingTracked;
    }
}

void processFiltrationStepMessage(const struct can_frame& frame)
{
    FryerModelLock lock(fryerModelMutex());
    const uint8_t positionNo = framePosition(frame.data[0]);
    if (positionNo != 0) {
        const int i = positionNo - 1;
        // The flags are updated before the type check, so they follow the steps even when nothing
        // is tracked.
        if (frame.data[1] == 1 && frame.data[2] == 1) {
            filterCancelFlags[i] = filterCode2Flags[i] != 0 ? 1 : 0;
        } else {
            filterCancelFlags[i] = 0;
            filterCode2Flags[i] = 0;
        }
    }
    const int type = getFilterCycleType(filtrationState);
    if (type == kNoFilterType) {
        return;
    }
    const int state = subStepState(frame.data[2]);
    sendfilterpacket(positionNo, type, state);
    if (state == kFilterCompleted) {
        if (type == kOilDisposal && getSoftwareType() != 3) {
            setTpmRequestPending(1);
        }
        pendingFiltrationState = kNothingTracked;
        filtrationState = kNothingTracked;
    }
}

void sendfilterpacket(uint8_t positionNo, int filterType, int stepState)
{
    FryerModelLock lock(fryerModelMutex());
    // positionNo counts from 1 and the layout from 0; position 0 is reported as frypot 0.
    const int frypotId = positionNo == 0 ? 0 : getVatIdAtPosition(positionNo - 1);
    int state = stepState;
    std::int64_t durationSec = 0;
    if (state == kFilterStarted) {
        filterClockStart = eventEpochNow();
        filterClockRunning = 1;
    } else if (state == kFilterCompleted) {
        // Oil disposals do not count as filters; sendDisposal reports them separately.
        if (filterType != kOilDisposal) {
            raiseAwsTableCount(frypotId, "filter_completed_count");
        }
        if (filterClockRunning != 0) {
            durationSec = eventEpochNow() - filterClockStart;
            filterClockRunning = 0;
        }
        // Mode 2 waits for a completion: this event carries 5, and the check at the end then
        // clears the mode.
        if (filterMode == 2) {
            filterMode = 5;
        }
    } else if (state == kFilterCanceled) {
        // The clock stops without being read, so a cancel reports a duration of 0.
        filterClockRunning = 0;
        if (filterType != kOilDisposal) {
            raiseAwsTableCount(frypotId, "filter_canceled_count");
        }
        // State 12 passes neither check below: a cancel in mode 1 is counted, except for a
        // disposal, but sends no event and leaves the mode set.
        if (filterMode == 1) {
            state = kFilterCanceledInMode1;
        }
    }
    if (filterType == kOilDisposal && (state == kFilterCompleted || state == kFilterCanceled)) {
        sendDisposal(frypotId, state, durationSec);
    }
    if (state != kFilterStarted && state != kFilterCompleted && state != kFilterCanceled &&
        state != kFilterModeAccepted) {
        return;
    }
    // While a mode is set, types other than 3 report step value 0 whatever the step was; the mode
    // itself tells the receiver more.
    if (filterMode != 0 && filterType != 3) {
        state = kFilterAccepted;
    }
    sendFilterCycleEvent(frypotId, filterType, stepReportValue(state), durationSec, getVatOilState(frypotId),
                         filterExtraValue, filterMode);
    filterExtraValue = 0;
    // Modes 3, 4 and 5 last for one event; modes 1 and 2 stay.
    if (filterMode == 3 || filterMode == 4 || filterMode == 5) {
        filterMode = 0;
    }
}

void processFilterModeMessage(const struct can_frame& frame)
{
    if (frame.data[0] == 0xFF) {
        return;
    }
    setFilterMode(framePosition(frame.data[0]), frame.data[2]);
}

void setFilterMode(uint8_t positionNo, uint8_t modeCode)
{
    if (modeCode > 4) {
        return; // no such mode: the current one stays
    }
    FryerModelLock lock(fryerModelMutex());
    filterMode = modeCode + 1;
    // Modes 1, 3 and 4 are reported at once, and 3 and 4 are cleared by that report. Modes 2 and 5
    // wait for the next filter event.
    if (filterMode == 1 || filterMode == 3 || filterMode == 4) {
        sendfilterpacket(positionNo, getSoftwareType() == 3 ? 9 : 3, kFilterModeAccepted);
    }
}

void resetFilterMode(int value)
{
    FryerModelLock lock(fryerModelMutex());
    // Stored as given, without the range check or the plus 1 of setFilterMode.
    filterMode = value;
}

int getFilterMode()
{
    FryerModelLock lock(fryerModelMutex());
    return filterMode;
}

void processFilterExtraMessage(const struct can_frame& frame)
{
    // These two values are ignored, so an earlier value still waiting for its event stays.
    if (frame.data[0] == 0 || frame.data[0] == 0xFF) {
        return;
    }
    setFilterExtraValue(static_cast<int8_t>(frame.data[0]));
}

void setFilterExtraValue(int8_t value)
{
    FryerModelLock lock(fryerModelMutex());
    filterExtraValue = value;
}

void endTrackedFiltration()
{
    FryerModelLock lock(fryerModelMutex());
    // The pending type, clock and mode are kept, so a later code 23 can still report the operation
    // as completed.
    filtrationState = kNothingTracked;
    filterCode2Flags.fill(0);
    filterCancelFlags.fill(0);
}

// Reads the atomic without the model lock, so the caller never waits for a running handler.
int isFiltrationActive() { return filtrationState != kNothingTracked ? 1 : 0; }

void resetFiltrationForTests()
{
    FryerModelLock lock(fryerModelMutex());
    filtrationState = kNothingTracked;
    pendingFiltrationState = kNothingTracked;
    filterCode2Flags.fill(0);
    filterCancelFlags.fill(0);
    pendingClosedFlag = 0;
    filterClockStart = 0;
    filterClockRunning = 0;
    filterMode = 0;
    filterExtraValue = 0;
}
