/*
 * Watches the hand-off folder and tells the boards, through a bit mask in a CAN frame, which
 * updates are waiting. Each round compares the files with the remembered mask and CRCs, announces
 * what is new, and repeats an unacknowledged notice before giving the files up. Invalid images
 * withdraw the whole controller set and are reported to the cloud. The mask, CRC cache and
 * counters are shared under updateMutex: public functions take the lock, while those ending in
 * Locked expect it to be held.
 */
#include "fryer_upload/update_notification.h"

#include "can_link/can_socket.h"
#include "events/cloud_events.h"
#include "fryer_upload/controller_package.h"
#include "fryer_upload/update_files.h"
#include "fryer_upload/update_state.h"
#include "log.h"

#include <array>
#include <unistd.h>

namespace update_state {

std::mutex& updateMutex()
{
    // A local static is built at first use, so the mutex is ready even for callers that run during
    // program start.
    static std::mutex mutex;
    return mutex;
}

// These two are atomic because they can be read or set without updateMutex.
std::atomic<uint8_t> notificationAck{0};
std::atomic<uint8_t> gatewayFileReceiveActive{0};

} // namespace update_state

using namespace update_state;

namespace {

constexpr uint16_t menuBit = 0x010;
constexpr uint16_t gatewaySoftwareBit = 0x100;
constexpr uint16_t gatewayConfigBit = 0x080;
constexpr const char* menuFile = "MENU.cbr";

// Guarded by updateMutex.
uint16_t updateAvailableMask = 0;
// Set once a notice with a mask above 1 has been tried; it decides whether a withdrawal must also
// send a delete notification.
uint8_t swNotified = 0;
// The last CRC seen for each checked image; 0 means none yet. It spares an unchanged file a new
// check.
std::array<uint16_t, 6> fileCrcCache{}; // VIB, SIB, FIB, OQS program, OQS data, IOB
// 0 means no notice is pending; 1 is set after a new one is written, and each later round without
// an acknowledgement adds one.
int8_t notifyRetryCount = 0;
int8_t startupNotifyWaitCount = 0;

// Images announced on presence alone.
struct PresenceImage {
    uint16_t bit;
    const char* file;
    const char* newLog; // nullptr: nothing logged
};
constexpr PresenceImage presenceImages[] = {
    {0x001, "SLUIBImg.bin", nullptr},
    {0x200, "SLUICImg.bin", "MULTIPLE-UI-SUPPORT:: UIC newUpdateAvailable"},
    {0x400, "SLUIXImg.bin", "MULTIPLE-UI-SUPPORT:: UIX newUpdateAvailable"},
};

// Images that need a valid "TOTAL CRC", in the order they are checked.
struct CheckedImage {
    uint16_t bit;
    const char* file;
    size_t cacheIndex;
};
constexpr CheckedImage checkedImages[] = {
    {0x002, "SIBUImg.bin", 1}, {0x004, "VIBUImg.bin", 0}, {0x800, "PXIOBImg.bin", 5},
    {0x008, "SLFIBImg.bin", 2}, {0x020, "tz_oqs.hex", 3},  {0x040, "tz_oqs.OCD", 4},
};

constexpr const char* gatewaySoftwarePackages[] = {"pellor_brisk.tar.gz", "pellor_aws.tar.gz",
                                                   "pellor_generic.tar.gz", "pellor_hivemq.tar.gz"};
constexpr const char* gatewayConfigPackages[] = {"pellor_config_brisk.zip", "pellor_config_aws.zip",
                                                 "pellor_config_generic.zip", "pellor_config_hivemq.zip"};

// Lists the checked images under both their plain and their Real names, so a withdrawal leaves
// neither behind.
constexpr const char* controllerSwFiles[] = {
    "SIBUImg.bin",     "SLFIBImg.bin",      "VIBUImg.bin",       "tz_oqs.OCD",     "tz_oqs.hex",
    "PXIOBImg.bin",    "SIBUImgReal.bin",   "SLFIBImgReal.bin",  "VIBUImgReal.bin", "tz_oqsRealocd.OCD",
    "tz_oqsReal.hex",  "PXIOBImgReal.bin",  "SLUIBImg.bin",      "SLUICImg.bin",   "SLUIXImg.bin",
};
constexpr const char* givenUpImages[] = {"VIBUImg.bin",  "SLFIBImg.bin", "SIBUImg.bin",
                                         "SLUIBImg.bin", "SLUICImg.bin", "SLUIXImg.bin",
                                         "tz_oqs.hex",   "tz_oqs.OCD",   "PXIOBImg.bin"};

template <size_t N>
bool anyExists(const char* const (&names)[N])
{
    for (const char* name : names) {
        if (handOffFileExists(name))
            return true;
    }
    return false;
}

uint16_t menuOnlyMask()
{
    return handOffFileExists(menuFile) ? menuBit : 0;
}

// The earlier set is withdrawn before a new package or after an invalid image.
void withdrawControllerSoftware(int canSocket)
{
    // Must be tested before the removal below, which clears swNotified.
    if (swNotified != 0) {
        sendDeleteNotification(2, canSocket);
        LOG_INFO("Send Delete Notification for SW");
    }
    removeControllerSwFilesLocked();
    // Only the menu survives. The gateway bits are dropped as well, so packages still present
    // count as new when they are next examined.
    updateAvailableMask = menuOnlyMask();
}

// A bit set on presence: true when it became set (something new to announce).
bool updatePresenceBit(uint16_t bit, bool present, const char* newLog)
{
    if (!present) {
        updateAvailableMask &= static_cast<uint16_t>(~bit);
        return false;
    }
    // A bit that is already set is old news; repeating it is the task of the retry count.
    if (updateAvailableMask & bit)
        return false;
    updateAvailableMask |= bit;
    if (newLog != nullptr)
        LOG_INFO("%s", newLog);
    return true;
}

bool updateMenuBit(int canSocket)
{
    if (handOffFileExists(menuFile)) {
        LOG_INFO("MENU found");
        return updatePresenceBit(menuBit, true, nullptr);
    }
    // The bit outlives the file by one round, which is how a vanished menu is noticed and its
    // delete notification sent once.
    if (updateAvailableMask & menuBit) {
        LOG_INFO("Send Menu Delete Notification");
        sendDeleteNotification(1, canSocket);
        updateAvailableMask &= static_cast<uint16_t>(~menuBit);
    }
    return false;
}

// A missing image only clears its bit: its CRC is never taken, so nothing is reported for it.
bool updateCheckedBit(const CheckedImage& image, bool& imagesValid)
{
    const std::string path = handOffPath(image.file);
    // After one invalid image the later ones are skipped as well and lose their bits, since the
    // whole set will be withdrawn.
    if (!handOffFileExists(image.file) || !imagesValid) {
        updateAvailableMask &= static_cast<uint16_t>(~image.bit);
        return false;
    }
    const uint16_t crc = calcFileCrc(path.c_str());
    // An unchanged file leaves its bit as it is and the stated CRC is not read again.
    if (crc == fileCrcCache[image.cacheIndex])
        return false;
    fileCrcCache[image.cacheIndex] = crc;
    // The CRC is already cached here, but the withdrawal clears the cache, so the same file is
    // examined again if it returns.
    if (readFileTotalCrc(path.c_str()) == 0) {
        imagesValid = false;
        return false;
    }
    return updatePresenceBit(image.bit, true, nullptr);
}

// Returns 0 only when a new notice was written. A repeat, a failed write or nothing to say gives
// -1, so the caller restarts its retry count only for new notices.
int8_t notifyLocked(int canSocket, int8_t renotifyCount, Lock& lock)
{
    bool newNotification = updateMenuBit(canSocket);
    // A new package first clears out the earlier set, then is unpacked, so the checks below see
    // only its images.
    if (handOffFileExists(controllerSwMarker)) {
        LOG_INFO("%s availabile ", handOffPath(controllerSwMarker).c_str());
        withdrawControllerSoftware(canSocket);
        LOG_INFO("Recieved new controller software");
        unpackControllerPackage(lock);
    }
    bool imagesValid = true;
    // The |= always evaluates its right side, so every bit is brought up to date even after
    // something new was found.
    for (const PresenceImage& image : presenceImages)
        newNotification |= updatePresenceBit(image.bit, handOffFileExists(image.file), image.newLog);
    for (const CheckedImage& image : checkedImages)
        newNotification |= updateCheckedBit(image, imagesValid);
    newNotification |= updatePresenceBit(gatewaySoftwareBit, anyExists(gatewaySoftwarePackages),
                                         "Gateway firmware newUpdateAvailable");
    newNotification |=
        updatePresenceBit(gatewayConfigBit, anyExists(gatewayConfigPackages), "Gateway config newUpdateAvailable");

    // Comes before the notice, so the mask sent no longer offers the withdrawn images.
    if (!imagesValid) {
        withdrawControllerSoftware(canSocket);
        LOG_INFO("Remove SW files and Send file create Error for controller software");
        sendFileTransferCompletedToCloud(13, 1);
    }
    if (updateAvailableMask != 0 && newNotification) {
        const int written = writeUpdateNotifyFrame(canSocket, updateAvailableMask);
        LOG_INFO("Send Notification to fryer : [%d] returnVal %d", updateAvailableMask, written);
        if (updateAvailableMask > 1)
            swNotified = 1;
        return static_cast<int8_t>(written);
    }
    // Repeats the current mask while a notice is pending and nothing new was announced.
    if (renotifyCount != 0) {
        LOG_INFO("Send Renotification to fryer : [%d]", updateAvailableMask);
        writeUpdateNotifyFrame(canSocket, updateAvailableMask);
    }
    return -1;
}

void giveUpWaitingFiles()
{
    checkFileAvailabilityLocked(0);
    checkFileAvailabilityLocked(1);
}

} // namespace

namespace update_state {

// Removes the waiting files of one kind and reports the failure to the cloud: 0 is the menu, 1 the
// controller software. With no such file present nothing is reported, and other kinds are ignored.
void checkFileAvailabilityLocked(int kind)
{
    if (kind == 0) {
        if (!handOffFileExists(menuFile))
            return;
        removeMenuFileLocked();
        LOG_INFO("Remove Menu file and Send CAN/Notify Failed for Menu");
        sendFileTransferCompletedToCloud(5, 1);
    } else if (kind == 1) {
        if (!anyExists(givenUpImages))
            return;
        removeControllerSwFilesLocked();
        LOG_INFO("Remove SW files and Send CAN/Notify Failed for controller software");
        sendFileTransferCompletedToCloud(13, 1);
    }
}

void removeControllerSwFilesLocked()
{
    for (const char* name : controllerSwFiles)
        removeHandOffFile(name);
    sync();
    // Without this, a package sent again with the same contents would pass for unchanged and not
    // be announced.
    fileCrcCache.fill(0);
    swNotified = 0;
}

void removeMenuFileLocked()
{
    removeHandOffFile(menuFile);
    sync();
}

} // namespace update_state

bool isGatewayFileReceiveActive()
{
    // Needs no lock, so it answers at once even while a notification round holds updateMutex.
    return gatewayFileReceiveActive.load() != 0;
}

// Runs one round. A notice written in round 1 sets the count to 1; rounds 2 to 5 raise it to 2, 3,
// 4 and 5 and repeat the notice; round 6 finds 5 > 4, gives the files up and starts from 0.
// Nothing is announced while the gateway receives a file or before startup is done.
void runNotificationRound(int canSocket, bool startupDone)
{
    Lock lock(updateMutex());
    if (gatewayFileReceiveActive.load() == 0 && startupDone) {
        // Reads and clears in one step, so an acknowledgement arriving at that moment is not lost.
        if (notificationAck.exchange(0) != 0)
            notifyRetryCount = 0;
        // False only if another acknowledgement came in since the exchange; it then waits for the
        // next round.
        if (notificationAck.load() == 0) {
            if (notifyRetryCount > 4) {
                notifyRetryCount = 0;
                giveUpWaitingFiles();
            }
            if (notifyRetryCount != 0)
                ++notifyRetryCount;
            if (notifyLocked(canSocket, notifyRetryCount, lock) == 0)
                notifyRetryCount = 1;
        }
    }
    // Counts rounds, not seconds: the 61st one before startup is done gives the files up, whether
    // or not the gateway is receiving.
    if (!startupDone && ++startupNotifyWaitCount > 60) {
        startupNotifyWaitCount = 0;
        giveUpWaitingFiles();
    }
}

int8_t FWNotification(int canSocket, int8_t renotifyCount)
{
    // The mutex is not recursive, so code that already holds it must call the Locked functions
    // instead.
    Lock lock(updateMutex());
    return notifyLocked(canSocket, renotifyCount, lock);
}

void CheckFileAvailability(int kind)
{
    Lock lock(updateMutex());
    checkFileAvailabilityLocked(kind);
}

void removeControllerSwFiles()
{
    Lock lock(updateMutex());
    removeControllerSwFilesLocked();
}

void removeMenuFile()
{
    Lock lock(updateMutex());
    removeMenuFileLocked();
}

int writeUpdateNotifyFrame(int canSocket, uint16_t mask)
{
    struct can_frame frame {};
    frame.can_id = 0x1A2;
    frame.can_dlc = 2;
    // High byte first: the menu 0x010 together with SLUICImg.bin 0x200 is 0x210 and goes out as 02
    // 10.
    frame.data[0] = static_cast<uint8_t>(mask >> 8);
    frame.data[1] = static_cast<uint8_t>(mask & 0xFF);
    return canWriteFrame(canSocket, frame) ? 0 : -1;
}

// The kind is 1 for the menu and 2 for the controller software, a numbering of its own beside that
// of checkFileAvailabilityLocked.
int sendDeleteNotification(int kind, int canSocket)
{
    struct can_frame frame {};
    frame.can_id = 0x157;
    frame.can_dlc = 1;
    frame.data[0] = static_cast<uint8_t>(kind);
    return canWriteFrame(canSocket, frame) ? 0 : -1;
}

uint16_t getUpdateAvailableMask()
{
    Lock lock(updateMutex());
    return updateAvailableMask;
}

void resetUpdateNotificationForTests()
{
    Lock lock(updateMutex());
    updateAvailableMask = 0;
    swNotified = 0;
    fileCrcCache.fill(0);
    notifyRetryCount = 0;
    startupNotifyWaitCount = 0;
    notificationAck.store(0);
    gatewayFileReceiveActive.store(0);
    resetReportsForTests();
}
