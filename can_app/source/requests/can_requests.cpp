/*
 * Builds the request frames for the fryer's boards and paces them. Single requests return the
 * queue's result at once, while the version and menu sequences sleep, look at the answer state and
 * repeat. Answers are seen only through that state, so each sequence resets it, queues the frame,
 * waits and then reads it. The repeating loops look for a stop request at the start of a pass, so
 * a stop can wait behind one pass of sleeps.
 */
#include "requests/can_requests.h"

#include <chrono>

#include "config/fryer_config.h"
#include "dispatch/can_dispatch.h"
#include "log.h"
#include "model/cook_lanes.h"
#include "model/sw_versions.h"
#include "requests/request_queue.h"

using namespace std::chrono_literals;

namespace {

constexpr int numberOfVatPositions = 12;
constexpr int maxSwVersionRounds = 4;
constexpr int menuNameChecks = 6;

// One SW_VERSION_REQUEST of a round, with the pause that follows it.
struct SwVersionStep {
    // Goes out as data[1] of the request; failure is a printf format that takes one int.
    uint8_t boardCode;
    std::chrono::milliseconds pause;
    const char* failure;
};
constexpr SwVersionStep swVersionSteps[] = {
    {1, 1000ms, "failed to send the UIB req for the UINo:%d "},
    {2, 1000ms, "failed to send the VIB req for the UINo:%d "},
    {4, 1000ms, "failed to send the SIBL req for the UINo:%d "},
    {8, 0ms, "failed to send the SIBR req for the UINo:%d "},
    {16, 2000ms, "failed to send the BIB req for the UINo:%d "},
};

// The seven masks, one more than the six UI bits, 1 s apart.
void requestRound(int (*request)(uint8_t))
{
    for (uint8_t mask = 0x01; mask <= 0x40; mask = static_cast<uint8_t>(mask << 1)) {
        request(mask);
        requestSleep(1s);
    }
}

} // namespace

uint8_t uiMaskFromNumber(int uiNumber)
{
    // UI 3 gives 1 << 2 = 4. The range check keeps the shift inside eight bits.
    if (uiNumber < 1 || uiNumber > 8)
        return 0;
    return static_cast<uint8_t>(1u << (uiNumber - 1));
}

bool findFrypot(std::int64_t frypotId, FrypotLocation& location)
{
    // Text without digits parses to 0, so command values that are missing or not numeric are
    // rejected here.
    if (frypotId < 1)
        return false;
    for (int position = 0; position < numberOfVatPositions; ++position) {
        // Two neighbouring positions share a UI: position 5 gives bit 1 << 2 = 4 and side 1. The
        // lowest matching position wins, and location is written only on a match.
        if (getVatIdAtPosition(position) == frypotId) {
            location.position = position;
            location.uiBit = static_cast<uint8_t>(1u << (position / 2));
            location.side = static_cast<uint8_t>(position % 2);
            return true;
        }
    }
    return false;
}

void requestMenuInfo()
{
    int uis = getNumberOfUis();
    for (int ui = 1; ui <= uis; ++ui) {
        for (;;) {
            if (isStopRequested())
                return;
            // Runs on every attempt and before the frame is queued, so it cannot disturb an answer
            // that comes during the pause.
            awaitMenuItemCount(ui - 1);
            if (queueCanFrame(canreq::menuInfoRequest, 1, {uiMaskFromNumber(ui)}) == 0) {
                LOG_ERROR("failed to send menuinfo req for the UINo:%d\n", ui);
                requestSleep(requeuePause);
                continue;
            }
            requestSleep(1s);
            // A UI without menu items answers 0: that ends its request too.
            if (isMenuItemCountAnswered(ui - 1))
                break;
        }
        LOG_INFO("Max menudetails received");
        requestMenuDetails(ui);
    }
}

void requestMenuDetails(int uiNumber)
{
    uint8_t uiBit = uiMaskFromNumber(uiNumber);
    int uiIndex = uiNumber - 1;
    // The count is read again on every pass, so the loop follows a count that changes while names
    // arrive. The cap keeps item inside the name table.
    for (int item = 0; item < getMenuItemCount(uiIndex) && item < maxMenuItems;) {
        if (isStopRequested())
            return;
        // Marked before the request goes out, so an answer that comes back at once is kept.
        setMenuNameComplete(uiIndex, item, 0);
        if (queueCanFrame(canreq::menuDetailsRequest, 2, {uiBit, static_cast<uint8_t>(item)}) == 0)
            LOG_ERROR("failed to send menudetails req for the UINo:%d menuindex:%d\n", uiNumber, item);
        bool complete = false;
        // Polls for at most 6 x 100 ms = 600 ms and ends early on a complete name. Otherwise item
        // stays unchanged and the same name is requested again.
        for (int check = 0; check < menuNameChecks && !complete; ++check) {
            requestSleep(100ms);
            complete = isMenuNameComplete(uiIndex, item) != 0;
        }
        if (complete)
            ++item;
    }
}

void requestSwVersion()
{
    int uis = getNumberOfUis();
    for (int index = 0; index < uis; ++index) {
        uint8_t uiBit = uiMaskFromNumber(index + 1);
        bool complete = false;
        // The pauses of one round add up to 5 s, so a silent UI takes 4 x 5 = 20 s before the next
        // one gets its turn. Completion is judged once per round, after all five requests.
        for (int round = 0; round < maxSwVersionRounds && !complete; ++round) {
            if (isStopRequested())
                return;
            clearUiSwVersionFlags(index);
            for (const SwVersionStep& step : swVersionSteps) {
                if (queueCanFrame(canreq::swVersionRequest, 2, {uiBit, step.boardCode}) == 0)
                    LOG_ERROR(step.failure, index);
                if (step.pause.count() > 0)
                    requestSleep(step.pause);
            }
            complete = isUiSwVersionComplete(index) != 0;
        }
        if (!complete)
            LOG_ERROR("Failed to receive software version for UI %d (board type = %d)", index + 1, 16);
    }
}

void requestFibSoftwareVersion()
{
    // Repeats every 2 s without a limit until the version arrives or a stop is requested. The flag
    // is cleared before queueing, since clearing it later could discard a quick answer.
    do {
        if (isStopRequested())
            return;
        setFibVersionReceived(false);
        if (queueCanFrame(canreq::versionRequest, 4, {0, 0, 0, 1}) == 0)
            LOG_ERROR("failed to send the fib software request cmd ");
        requestSleep(2s);
    } while (!isFibVersionReceived());
}

int requestSystemCfgInfo()
{
    // 0x3F sets all six UI bits, so one frame addresses every UI.
    return queueCanFrame(canreq::systemCfgRequest, 1, {0x3F});
}

int requestOqsFilterSettingsUi1()
{
    // Same layout as in requestQqsfilterSettings: UI bit 1, with the side byte left at 0 for the
    // left vat.
    return queueCanFrame(canreq::oqsFilterSettingsReq, 8, {1});
}

int requestIobVersion()
{
    return queueCanFrame(canreq::iobVersionRequest, 0, nullptr);
}

int requestFryerRunTimeStatus(uint8_t mask)
{
    int queued = queueCanFrame(canreq::runTimeRequest, 1, {mask});
    if (queued == 0)
        LOG_ERROR("request for  fryer run time status UI:%dfailed\n", mask);
    return queued;
}

int requestTpmStatus(uint8_t mask)
{
    int queued = queueCanFrame(canreq::tpmStatusRequest, 1, {mask});
    if (queued == 0)
        LOG_ERROR("request for tpm status UI:%dfailed\n", mask);
    return queued;
}

void requestAllFryerRunTimeStatus()
{
    // Blocks the caller for about 7 s and does not look for a stop request.
    requestRound(requestFryerRunTimeStatus);
}

void requestAllTpmStatus()
{
    requestRound(requestTpmStatus);
}

int requestDate(uint8_t uiBit)
{
    int queued = queueCanFrame(canreq::dateRequest, 1, {uiBit});
    if (queued == 0)
        LOG_ERROR("failed to send date req for the UINo1");
    return queued;
}
