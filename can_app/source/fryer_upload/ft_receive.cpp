// Fryer to gateway: a gateway configuration or software archive, record by record, stored under
// the receive folder once its CRC checked out and the fryer said it is complete.
#include "can_link/can_socket.h"
#include "config/crc16.h"
#include "fryer_upload/ft_protocol.h"
#include "log.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The wait for the size frame gets this span once in total. The record phase starts it anew for
// each wait and gives up after three silent ones with no good frame between them, about 30
// seconds.
constexpr auto frameWait = std::chrono::seconds(10);
constexpr int silentWaitLimit = 3;
std::string receiveFolder = "/mnt";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Low byte first: the bytes 0x34 0x12 read as 0x1234.
uint16_t le16(const uint8_t* d) { return static_cast<uint16_t>(d[0] | (d[1] << 8)); }
uint32_t le32(const uint8_t* d)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    return static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16 |
           static_cast<uint32_t>(d[3]) << 24;
}

// Only the regular files directly in the folder; links, folders and their content stay.
void emptyReceiveFolder()
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(receiveFolder.c_str()));
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir.get())) {
        struct stat info {};
        // Check and delete both go through the open folder handle, so they act on the same folder
        // even if its path is changed meanwhile.
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(dirfd(dir.get()), entry->d_name, 0);
    }
}

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        // write may take only part of the bytes, so the loop goes on with the rest. A result of 0
        // counts as failure, which keeps the loop from spinning.
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Written under a temporary name and renamed: never a half archive, never through a link.
int storeReceivedFile(const std::string& target, const std::vector<uint8_t>& bytes, size_t length)
{
    // Placed in the target's own folder so that the rename stays within one file system and
    // replaces the target in one step.
    std::string temporary = receiveFolder + "/.receiving.XXXXXX";
    UniqueFd fd(mkstemp(temporary.data()));
    if (!fd.valid()) {
        LOG_ERROR(" file open fail [%s]", target.c_str());
        return -1;
    }
    // fsync comes before the rename, so the final name is not given to content that has yet to
    // reach the disk.
    bool stored = writeAll(fd.get(), bytes.data(), length) && fsync(fd.get()) == 0;
    fd.reset();
    stored = stored && rename(temporary.c_str(), target.c_str()) == 0;
    if (!stored) {
        logSystemError(target.c_str());
        LOG_ERROR("%s file write failed", target.c_str());
        unlink(temporary.c_str());
        return 0;
    }
    sync();
    LOG_INFO("%s file Written bytes[%d]", target.c_str(), static_cast<int>(length));
    return 1;
}

// The receive of one file, frame by frame.
class FileReceive {
public:
    // The whole file is held in memory, and nothing is written to disk before the complete frame
    // arrives.
    FileReceive(int canSocket, uint32_t fileSize, std::string target)
        : socket_(canSocket), size_(fileSize), remaining_(fileSize), buffer_(fileSize, 0), target_(std::move(target))
    {
    }

    // 1 stored, 0 not written, -1 failed; -2 while the receive goes on.
    int onFrame(const struct can_frame& frame)
    {
        switch (frame.can_id) {
        case ft::recordStart:
            recordStart(frame);
            return -2;
        case ft::recordData:
            recordData(frame);
            return -2;
        case ft::recordEnd:
            recordEnd(frame);
            return -2;
        case ft::fileCrc:
            fileCrc(frame);
            return -2;
        case ft::complete:
            // A complete frame before a matching CRC is ignored and the receive goes on.
            if (!crcGood_)
                return -2;
            LOG_INFO("%s file received from fryer", target_.c_str());
            // Old files go only once the CRC has matched, so a transfer that fails earlier leaves
            // them in place. If storing fails after this point they are already gone.
            emptyReceiveFolder();
            sync();
            return storeReceivedFile(target_, buffer_, received_);
        default:
            return -2;
        }
    }

private:
    void recordStart(const struct can_frame& frame)
    {
        const uint16_t number = le16(frame.data);
        // Example: a 200-byte file whose first record lost a frame and brought 120 bytes has
        // remaining_ 80 and received_ 120 after the record end. The repeat sets them back to 200
        // and 0, so the new data overwrites the old.
        if (haveRecord_ && number == record_) {
            // The sender repeats a refused record: what it brought before is given back.
            LOG_INFO("Before totFileSize= %u totalBytesRcvd = %u  recordBytesRcved = %d ", remaining_, received_,
                     static_cast<int>(recordBytes_));
            received_ -= recordBytes_;
            // Only recordEnd lowers remaining_, so a record restarted before its end has nothing
            // to give back here.
            if (endTaken_)
                remaining_ += recordBytes_;
            LOG_INFO("After totFileSize= %u totalBytesRcvd = %u  ", remaining_, received_);
        }
        haveRecord_ = true;
        record_ = number;
        recordLength_ = frame.data[2];
        framesLeft_ = frame.data[3];
        recordBytes_ = 0;
        overflow_ = false;
        endTaken_ = false;
        // Clears what a refused attempt left behind. The minimum keeps the fill inside the buffer:
        // with 72 bytes left, a record announced as 128 clears 72.
        std::fill_n(buffer_.begin() + received_, std::min<size_t>(recordLength_, size_ - received_), 0);
    }

    void recordData(const struct can_frame& frame)
    {
        // Counted for refused frames too. Surplus frames make the count negative, which recordEnd
        // rejects just like missing ones.
        --framesLeft_;
        if (frame.can_dlc > size_ - received_) {
            overflow_ = true; // past the announced size: the record is refused
            return;
        }
        std::memcpy(buffer_.data() + received_, frame.data, frame.can_dlc);
        received_ += frame.can_dlc;
        recordBytes_ += frame.can_dlc;
    }

    void recordEnd(const struct can_frame& frame)
    {
        // A repeated end frame must not take the same bytes off twice, and the minimum keeps the
        // unsigned remainder from wrapping below zero.
        if (!endTaken_) {
            remaining_ -= std::min(recordBytes_, remaining_);
            endTaken_ = true;
        }
        const uint16_t number = le16(frame.data);
        if (!haveRecord_ || number != record_ || framesLeft_ != 0 || overflow_) {
            LOG_WARN("Incomplete record received");
            // The refused bytes stay counted until recordStart sees the same number again and
            // takes them back.
            writeFtFrame(socket_, ft::recordAck, {ft::nack});
            return;
        }
        writeFtFrame(socket_, ft::recordAck, {ft::ack});
        // In a 1000-byte file, record 3 of 128 bytes gives 38. A short last record, number 8 of
        // 104 bytes, would give only 83, so an empty remainder reports 100 directly. The division
        // relies on startFirmwareRecieve refusing size 0.
        const uint64_t percent =
            remaining_ == 0 ? 100 : std::min<uint64_t>(100, static_cast<uint64_t>(number) * recordLength_ * 100 / size_);
        writeFtFrame(socket_, ft::progress, {static_cast<uint8_t>(percent)});
    }

    void fileCrc(const struct can_frame& frame)
    {
        // While bytes are outstanding the CRC frame is dropped without an answer.
        if (remaining_ != 0)
            return;
        LOG_INFO("total bytes received %u and total bytes in the file %u", received_, size_);
        const uint16_t calculated = calcCrc16(0xFFFF, buffer_.data(), received_);
        const uint16_t stated = le16(frame.data);
        LOG_INFO("crcReceived %u  crcCalculated %u", stated, calculated);
        // A mismatch does not end the receive: the sender gets a NACK and the loop waits for
        // further frames.
        if (stated != calculated) {
            writeFtFrame(socket_, ft::crcAck, {ft::nack});
            LOG_INFO("file receive NACK sent");
            return;
        }
        writeFtFrame(socket_, ft::crcAck, {ft::ack});
        crcGood_ = true;
    }

    int socket_;
    uint32_t size_;
    // Announced bytes not yet covered by a record end; the CRC is checked only when this is zero.
    uint32_t remaining_;
    // Never above size_, because recordData refuses a frame that would pass it; the subtractions
    // size_ - received_ depend on that.
    uint32_t received_ = 0; // also the write position
    std::vector<uint8_t> buffer_;
    std::string target_;
    // Needed because record_ starts at 0 and would otherwise look like a record 0 already begun.
    bool haveRecord_ = false;
    uint16_t record_ = 0;
    uint8_t recordLength_ = 0;
    int framesLeft_ = 0;
    // What the current record has added to the buffer, and so the amount a repeat takes back.
    uint32_t recordBytes_ = 0;
    bool overflow_ = false;
    bool endTaken_ = false;
    bool crcGood_ = false;
};

// For any other type the nullptr makes startFirmwareRecieve return -1 before it stops a process or
// answers the fryer.
const char* targetName(int fileType)
{
    return fileType == 7 ? "conf.tar.gz" : fileType == 8 ? "tz7700.tar.gz" : nullptr;
}

} // namespace

// First phase: waits for the size frame, answers an unusable size with a NACK, and passes a usable
// one to startFirmwareRecieve, which sends the ACK.
int readDeviceFilesizeResponse(int canSocket, int fileType)
{
    const canid_t sizeOnly[] = {ft::fileSize};
    canSetFilters(sizeOnly, 1);
    // One fixed deadline for the whole wait, so unusable frames use up the time instead of
    // restarting it.
    const auto deadline = std::chrono::steady_clock::now() + frameWait;
    struct can_frame frame {};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        long got = 0;
        const CanWaitResult result =
            left.count() > 0 ? canWaitFrame(canSocket, left, frame, got) : CanWaitResult::Timeout;
        if (result == CanWaitResult::Error)
            logSystemError("select()");
        if (result != CanWaitResult::Frame)
            return -1;
        if (canFrameIsGood(got, frame) && frame.can_id == ft::fileSize)
            break;
    }
    const uint16_t records = le16(frame.data);
    const uint32_t fileSize = le32(frame.data + 2);
    // The largest size accepted is 65535 * 128 = 8388480 bytes, checked before a buffer of that
    // size is allocated.
    if (records == 0 || fileSize == 0 || fileSize > ft::maxRecords * ft::recordSize) {
        writeFtFrame(canSocket, ft::sizeAck, {ft::nack});
        LOG_WARN("Invalid File");
        return 0;
    }
    LOG_INFO("Start File Download from Fryer");
    return startFirmwareRecieve(canSocket, fileType, records, fileSize);
}

int startFirmwareRecieve(int canSocket, int fileType, uint16_t, uint32_t fileSize)
{
    const char* name = targetName(fileType);
    // Checked here as well, since this function can be called without the size phase before it.
    if (name == nullptr || fileSize == 0 || fileSize > ft::maxRecords * ft::recordSize)
        return -1;
    FileReceive receive(canSocket, fileSize, receiveFolder + "/" + name);
    const canid_t recordFrames[] = {ft::recordStart, ft::recordData, ft::recordEnd, ft::fileCrc, ft::complete};
    // The filter must be in place before the ACK below: that answer lets the fryer start sending,
    // and a first record frame could otherwise be filtered out.
    canSetFilters(recordFrames, 5);
    for (const char* process : {"monitor_aws_can_pms", "process_health", "cloudagent"})
        stopOutsideProcess(process);
    if (!writeFtFrame(canSocket, ft::sizeAck, {ft::ack}))
        return -1;
    int silentWaits = 0;
    for (;;) {
        struct can_frame frame {};
        long got = 0;
        switch (canWaitFrame(canSocket, frameWait, frame, got)) {
        case CanWaitResult::Frame:
            break;
        case CanWaitResult::Timeout:
            LOG_INFO(" Invalid CAN message");
            if (++silentWaits >= silentWaitLimit)
                return -1;
            continue;
        default:
            logSystemError("select()");
            logPrintf("\n No data received within 10sec \n ");
            return -1;
        }
        // A bad frame neither counts as a silent wait nor resets their number.
        if (!canFrameIsGood(got, frame))
            continue;
        silentWaits = 0;
        const int result = receive.onFrame(frame);
        // -2 stays inside this loop; callers see only 1, 0 or -1.
        if (result != -2)
            return result;
    }
}

void setReceiveFolderForTests(const char* folder)
{
    receiveFolder = folder != nullptr ? folder : "/mnt";
}
