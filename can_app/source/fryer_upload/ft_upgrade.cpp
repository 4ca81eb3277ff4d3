// Pushes from the hand-off folder to the boards, and the count of refused transfers.
#include "fryer_upload/ft_protocol.h"
#include "fryer_upload/update_files.h"
#include "fryer_upload/update_notification.h"
#include "log.h"
#include "model/software_type.h"
#include "stores/upgrade_store.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kindMenu = 3, kindImages = 4;
constexpr int menuFileType = 4;

struct BoardImage {
    const char* file;
    int fileType;
    const char* board;
};
// The table order is the order of sending. File names must match those in the hand-off folder, and
// the type goes to the boards in the start frame.
constexpr BoardImage boardImages[] = {
    {"SLUIBImg.bin", 0, "UIB"},       {"SLUICImg.bin", 9, "UIC"},       {"SLUIXImg.bin", 10, "UIX"},
    {"SIBUImgReal.bin", 1, "SIB"},    {"VIBUImgReal.bin", 2, "VIB"},    {"PXIOBImgReal.bin", 11, "IOB"},
    {"SLFIBImgReal.bin", 3, "FIB"},   {"tz_oqsReal.hex", 5, "OQS"},     {"tz_oqsRealocd.OCD", 6, "OQS OCD"},
};

void killByName(const char* name)
{
    killProcessesNamed(name);
}

// Atomic, so tests can swap the function while another thread calls it. It never holds null,
// because the setter replaces null with a function that does nothing.
std::atomic<void (*)(const char*)> processStopper{killByName};

int completeTransfer(int canSocket)
{
    return writeFtFrame(canSocket, ft::complete, {1}) ? 0 : -1;
}

int pushMenu(int canSocket)
{
    if (!handOffFileExists("MENU.cbr"))
        return -1;
    if (ft_send(canSocket, handOffPath("MENU.cbr").c_str(), menuFileType) != 0) {
        LOG_INFO("Menu file transfer failed");
        return -1;
    }
    LOG_INFO("Menu file transfer success");
    return completeTransfer(canSocket);
}

// Sends every image that is present; a failed one does not hold back the others. The result is 0
// when at least one was sent and the complete frame was written, so 0 does not mean that all
// succeeded.
int pushImages(int canSocket)
{
    int sent = 0;
    for (const BoardImage& image : boardImages) {
        if (!handOffFileExists(image.file))
            continue;
        if (ft_send(canSocket, handOffPath(image.file).c_str(), image.fileType) != 0) {
            LOG_INFO("%s file transfer failed", image.board);
            continue;
        }
        LOG_INFO("%s file transfer success", image.board);
        ++sent;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // The complete frame goes out once, after the last image, and not at all when nothing was
    // sent.
    return sent > 0 ? completeTransfer(canSocket) : -1;
}

} // namespace

void stopOutsideProcess(const char* name)
{
    processStopper.load()(name);
}

void setProcessStopperForTests(void (*stopper)(const char* name))
{
    static void (*const nothing)(const char*) = [](const char*) {};
    processStopper.store(stopper != nullptr ? stopper : nothing);
}

int SWUPGrade(int kind, int canSocket)
{
    // Checked first, so an unknown kind leaves the outside processes running.
    if (kind != kindMenu && kind != kindImages)
        return -1;
    stopOutsideProcess("monitor_aws_can_pms");
    stopOutsideProcess("process_health");
    return kind == kindMenu ? pushMenu(canSocket) : pushImages(canSocket);
}

// Counts refusals in the store and gives the files up at the fifth. Here 0 is the menu and 1 the
// software, unlike the 3 and 4 of SWUPGrade.
void updateFTFailed(int kind)
{
    if (kind != 0 && kind != 1)
        return;
    LOG_INFO(kind == 0 ? "MENU Upgrade Recieved Negative ACK" : "SW Upgrade Recieved Negative ACK");
    const char* column = kind == 0 ? "file_menu_failed_state" : "file_sw_failed_state";
    // Starts out of range, so a count that was not filled in is rejected below.
    uint8_t count = 0xFF;
    if (readFileFailedState(count, kind) != 1 || count > 4)
        return;
    if (count < 4) {
        // Builds the next count as one digit: a stored 2 gives '1' + 2 = "3".
        const char next[2] = {static_cast<char>('1' + count), '\0'};
        updateUpgradeColumn(column, next);
        return;
    }
    // A stored 4 makes this the fifth refusal: the count restarts and the waiting files are
    // removed. CheckFileAvailability locks updateMutex itself, so the caller must not hold it.
    updateUpgradeColumn(column, "0");
    CheckFileAvailability(kind);
}
