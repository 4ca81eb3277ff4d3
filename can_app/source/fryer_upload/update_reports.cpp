// The controller's answers to an update notification and the fryer's FT_START, run by the
// dispatcher on the thread that received the frame.
#include "events/cloud_events.h"
#include "fryer_upload/update_notification.h"
#include "fryer_upload/update_state.h"
#include "log.h"
#include "stores/upgrade_store.h"

#include <array>

using namespace update_state;

namespace {

// Numbers 0 to 14 index upgradeReportCount directly, so this is both the array size and the bound
// that processFileUpgradeStatus checks before it counts.
constexpr int fileTypeCount = 15; // the fileDownload numbering, 0 "Invalid" to 14 "FUM_PACKAGE"
constexpr int typeUib = 1, typeMenu = 5, typeUic = 8, typeUix = 9, typeGcw = 12, typeAllImages = 13,
              typeFumPackage = 14;
constexpr uint8_t resultSuccess = 0, resultAllDone = 8;

// Guarded by updateMutex.
std::array<uint8_t, fileTypeCount> upgradeReportCount{};
uint8_t multiUiReported = 0; // stays set for the run once a UI board type has reported

bool isUiBoardType(int type)
{
    return type == typeUib || type == typeUic || type == typeUix;
}

// The reported count: UI board types count together, every other type alone.
int reportedCount(int type)
{
    // The UI branch also sets multiUiReported, so calling this changes state and needs updateMutex
    // held. With counts of 1 for type 1, 1 for type 8 and 2 for type 9, each of the three returns
    // 4.
    if (!isUiBoardType(type))
        return upgradeReportCount[type];
    multiUiReported = 1;
    return upgradeReportCount[typeUib] + upgradeReportCount[typeUic] + upgradeReportCount[typeUix];
}

void finishUpdate(const char* failedStateColumn, int successType)
{
    updateUpgradeColumn(failedStateColumn, "0");
    sendFileTransferCompletedToCloud(successType, 0);
}

// Clearing the flag resumes the paused timer and sending, and the column keeps the stored state in
// step. Both the menu and the software path come here only on a complete result 8.
void endGatewayFileReceive()
{
    gatewayFileReceiveActive.store(0);
    updateUpgradeColumn("file_transfer_state", "0");
}

// A result of 0 or 8 acts only once the expected number of reports is in, while any other result
// gives up at once without waiting for the remaining UIs. A plain success leaves
// gatewayFileReceiveActive set; result 8 is what ends the transfer.
void menuReport(uint8_t result, bool complete)
{
    if (result == resultAllDone) {
        if (!complete)
            return;
        finishUpdate("file_menu_failed_state", typeMenu);
        removeMenuFileLocked();
        endGatewayFileReceive();
    } else if (result == resultSuccess) {
        if (complete)
            sendFileTransferCompletedToCloud(typeMenu, 0);
    } else {
        upgradeReportCount[typeMenu] = 0;
        checkFileAvailabilityLocked(0);
    }
}

// Follows the same pattern as menuReport, but one group of files serves several types, so
// completion is counted per type or over the UI board types together.
void softwareReport(int type, uint8_t result, bool complete)
{
    if (result == resultAllDone) {
        if (!complete)
            return;
        finishUpdate("file_sw_failed_state", typeAllImages);
        removeControllerSwFilesLocked();
        endGatewayFileReceive();
    } else if (result == resultSuccess) {
        if (!complete)
            return; // the other UIs' reports are awaited
        if (multiUiReported == 0) {
            sendFileTransferCompletedToCloud(type, 0);
            return;
        }
        // One event goes out for each UI board type that has reported, not for each board: counts
        // of 2, 0 and 1 give two events, for types 1 and 9.
        for (int uiType : {typeUib, typeUic, typeUix}) {
            if (upgradeReportCount[uiType] != 0)
                sendFileTransferCompletedToCloud(uiType, 0);
        }
    } else {
        // Just the failing type's count is cleared; the other types keep theirs until the next
        // transfer is initiated.
        upgradeReportCount[type] = 0;
        checkFileAvailabilityLocked(1);
    }
}

} // namespace

// Counts belong to one transfer. Without this clearing, reports from the previous one would shift
// the equality test in processFileUpgradeStatus.
void processFileTransferInitiated(const struct can_frame& frame)
{
    LOG_INFO("File transfer initiated by controller: CAN ID: %x Data: %d", frame.can_id, frame.data[0]);
    Lock lock(updateMutex());
    upgradeReportCount.fill(0);
}

// Takes no lock, as the acknowledgement is a single atomic; a first byte other than 1 leaves it
// untouched.
void processNotificationAck(const struct can_frame& frame)
{
    if (frame.data[0] != 1)
        return;
    notificationAck.store(1);
    LOG_INFO("Notification ACK Recieved");
}

void processFileUpgradeStatus(const struct can_frame& frame, int numberOfUis)
{
    const int type = frame.data[1];
    const uint8_t result = frame.data[2];
    LOG_INFO("File upgrade status: CAN ID: %x Data: %d %d %d", frame.can_id, frame.data[0], frame.data[1],
             frame.data[2]);
    // The type comes straight from a frame byte and can be up to 255, so it has to be checked
    // before it indexes the 15 counters.
    if (type >= fileTypeCount) {
        LOG_WARN("file upgrade status for unknown file type %d ignored", type);
        return;
    }
    Lock lock(updateMutex());
    ++upgradeReportCount[type];
    // The test is for equality, after the increment. With two UIs the second report completes the
    // set, and a third makes the count 3 and no longer matches.
    const bool complete = reportedCount(type) == numberOfUis;
    if (type == typeAllImages)
        sendFileTransferCompletedToCloud(typeFumPackage, result != resultSuccess);
    // A non-zero result for type 12 ends here, so it does not reach the give-up in softwareReport
    // that removes files for the whole group.
    if (type == typeGcw && result != resultSuccess) {
        sendFileTransferCompletedToCloud(typeGcw, 1);
        return;
    }
    if (type == typeMenu)
        menuReport(result, complete);
    else
        softwareReport(type, result, complete);
}

// Only frames starting with 0xF0 count as a start. The flag goes up before the database write, so
// the other threads hold back without waiting for the store.
void processFtStart(const struct can_frame& frame)
{
    if (frame.data[0] != 0xF0)
        return;
    gatewayFileReceiveActive.store(1);
    updateUpgradeColumn("file_transfer_state", "1");
    if (frame.data[1] == 0xC7)
        LOG_INFO("receiving  GW_CONFIG_FILE\n");
    else if (frame.data[1] == 0xC8)
        LOG_INFO("receiving  GW_FIRMWARE_FILE\n");
    // The XOR strips the 0xC0 bits and leaves the file type: 0xC7 gives 7 and 0xC8 gives 8.
    sendUpdateRequestedToCloud(frame.data[1] ^ 0xC0);
}

namespace update_state {

// Takes no lock itself, so the caller must hold updateMutex or be the only thread using these
// counts.
void resetReportsForTests()
{
    upgradeReportCount.fill(0);
    multiUiReported = 0;
}

} // namespace update_state
