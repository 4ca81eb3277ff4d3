// Gateway to boards: a file in numbered 128-byte records, each confirmed by every board that
// answered the start, then the CRC-16 of the whole file.
#include "can_link/can_socket.h"
#include "config/crc16.h"
#include "fryer_upload/ft_protocol.h"
#include "log.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int recordAttempts = 5;
constexpr int drainSeconds = 3;
constexpr uint8_t bigFileType = 3; // the FIB takes longer to answer
constexpr size_t dataFrameSize = 8;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Fills bytes with the file in 4096-byte pieces and returns false when it cannot be opened or a
// read fails. An oversized file still returns true with more bytes than the limit, and ft_send
// refuses it by that size. An empty file gives true and no bytes.
bool readWholeFile(const char* path, std::vector<uint8_t>& bytes)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return false;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > ft::maxRecords * ft::recordSize)
            break; // already too long to carry; no need to read the rest
    }
    return std::ferror(file.get()) == 0;
}

// Caps the count at 0xFE, so 0xFF stays reserved for the start, where the number of boards is not
// yet known: 3 boards give 3, 300 would give 254.
uint8_t expectedAnswers(int boards)
{
    return static_cast<uint8_t>(boards < 0xFF ? boards : 0xFE);
}

uint8_t lo(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t byteAt(uint32_t value, int index) { return static_cast<uint8_t>((value >> (8 * index)) & 0xFF); }

} // namespace

// Returns how many boards answered the start, the count that later steps must match exactly. A
// failed filter or write gives 0, the same as no answer.
int send_global_update(int canSocket, int fileType)
{
    // The filter goes in before the frame is sent, or a quick answer could be dropped by the
    // filter of an earlier step.
    if (setFtResponseFilter(canSocket, 0x201, 0x206, 0x220) != 0)
        return 0;
    // The type sits in the low six bits under 0xC0: type 4 goes out as 0xC4, type 11 as 0xCB.
    if (!writeFtFrame(canSocket, ft::start, {0xF0, static_cast<uint8_t>(0xC0 | (fileType & 0x3F))}))
        return 0;
    const uint8_t seconds = fileType == bigFileType ? 13 : 1;
    // With 0xFF expected, the wait normally runs its full time, so slow boards are counted too.
    // The 0 turns the NACK check off.
    const int boards = read_device_response({canSocket, 0x201, 0x206, 0x220, 0xFF, 0, seconds});
    LOG_INFO("total_devices %d", boards);
    return boards;
}

int sendFileSize(int canSocket, int fileType, uint32_t fileSize, int boards)
{
    if (setFtResponseFilter(canSocket, 0x208, 0x20D, 0x221) != 0)
        return -1;
    // The result is ignored: progress is only informative, and losing it does not stop the
    // transfer.
    writeFtFrame(canSocket, ft::progress, {1});
    // Rounds up so a partial last record counts: 300 bytes give (300 + 127) / 128 = 3 records. The
    // frame then carries 03 00 for the records and 2C 01 00 00 for the size, low byte first.
    const uint32_t records = (fileSize + ft::recordSize - 1) / ft::recordSize;
    if (!writeFtFrame(canSocket, ft::fileSize,
                      {lo(records), byteAt(records, 1), lo(fileSize), byteAt(fileSize, 1), byteAt(fileSize, 2),
                       byteAt(fileSize, 3)}))
        return -1;
    const uint8_t seconds = fileType == bigFileType ? 20 : 1;
    // Returns as soon as the known number of boards has answered, so the 20 seconds are only an
    // upper limit.
    const int answers = read_device_response({canSocket, 0x208, 0x20D, 0x221, expectedAnswers(boards), 0, seconds});
    return answers == boards ? 0 : -1;
}

// Makes one attempt at one record: start frame, data frames, end frame, then the wait for the
// boards. False tells sendFileRecords to try the whole record again.
bool sendFileRecord(int canSocket, uint16_t number, const uint8_t* bytes, size_t length, int boards)
{
    // Rounds up to whole frames: 128 bytes need 16, a last record of 44 bytes needs 6.
    const auto frames = static_cast<uint8_t>((length + dataFrameSize - 1) / dataFrameSize);
    // Without its start frame the data frames are pointless; the boards' answers decide.
    if (writeFtFrame(canSocket, ft::recordStart, {lo(number), byteAt(number, 1), static_cast<uint8_t>(length), frames})) {
        for (size_t offset = 0; offset < length; offset += dataFrameSize) {
            struct can_frame frame {};
            frame.can_id = ft::recordData;
            // Only the last frame can be short: 44 bytes go as five frames of 8 and one of 4.
            frame.can_dlc = static_cast<uint8_t>(length - offset < dataFrameSize ? length - offset : dataFrameSize);
            std::copy(bytes + offset, bytes + offset + frame.can_dlc, frame.data);
            if (!canWriteFrame(canSocket, frame))
                return false;
        }
    }
    // Boards confirm after the end frame, so their answer filter must be in place before that
    // frame goes out.
    if (setFtResponseFilter(canSocket, 0x211, 0x216, 0x222) != 0)
        return false;
    if (!writeFtFrame(canSocket, ft::recordEnd, {lo(number), byteAt(number, 1)}))
        return false;
    // The NACK check is on here: one refusal makes the wait return 0, which never equals boards,
    // since ft_send goes on only with at least one.
    return read_device_response({canSocket, 0x211, 0x216, 0x222, expectedAnswers(boards), 1, 1}) == boards;
}

int sendFileRecords(int canSocket, const std::vector<uint8_t>& file, int boards, uint16_t& fileCrc)
{
    fileCrc = 0xFFFF;
    const auto size = static_cast<uint32_t>(file.size());
    const uint32_t records = (size + ft::recordSize - 1) / ft::recordSize;
    int percent = -1;
    bool lastShorter = false;
    // Record numbers start at 1 on the bus, hence the number - 1 in the offset: record 3 starts at
    // byte 256.
    for (uint32_t number = 1; number <= records; ++number) {
        const size_t offset = (number - 1) * ft::recordSize;
        const size_t length = size - offset < ft::recordSize ? size - offset : ft::recordSize;
        bool confirmed = false;
        for (int attempt = 1; attempt <= recordAttempts && !confirmed; ++attempt) {
            confirmed = sendFileRecord(canSocket, static_cast<uint16_t>(number), file.data() + offset, length, boards);
            // Drains late answers to the failed attempt, which would otherwise count towards the
            // next one. After the last attempt there is nothing left to protect.
            if (!confirmed && attempt < recordAttempts)
                flushCanRx(canSocket, drainSeconds);
        }
        if (!confirmed) {
            logPrintf(" \n file transfer failed   ");
            return -1;
        }
        lastShorter = length < ft::recordSize;
        // 12800 is 128 bytes times 100 percent. For 300 bytes, records 1 and 2 give 42 and 85; the
        // formula would give 128 for the short third, so a short record reports 100 directly. A
        // full last record comes to exactly 100.
        const int now = lastShorter ? 100 : static_cast<int>(static_cast<uint64_t>(number) * 12800 / size);
        writeFtFrame(canSocket, ft::progress, {static_cast<uint8_t>(now)});
        // Runs only after confirmation, so a repeated record enters the CRC once. Each call
        // continues from the previous value, in file order.
        fileCrc = calcCrc16(fileCrc, file.data() + offset, length);
        if (now != percent)
            logPrintf("percent : %d\n", now);
        percent = now;
    }
    if (lastShorter)
        logPrintf("\nPercent Complete2 = %d", percent);
    else
        logPrintf("\nPercent Complete1 = %d", percent);
    logPrintf(" \n CRC of the file is 0x%X \n", fileCrc);
    return 0;
}

// The chain keeps the order filter, CRC frame, wait, and the first failure skips the rest. The CRC
// goes low byte first: 0x1234 is sent as 34 12. One refusal or one missing board fails the whole
// transfer.
int transfer_end(int canSocket, uint16_t fileCrc, int boards)
{
    bool confirmed = setFtResponseFilter(canSocket, 0x218, 0x21D, 0x223) == 0 &&
                     writeFtFrame(canSocket, ft::fileCrc, {lo(fileCrc), byteAt(fileCrc, 1)}) &&
                     read_device_response({canSocket, 0x218, 0x21D, 0x223, expectedAnswers(boards), 1, 1}) == boards;
    if (confirmed) {
        logPrintf("\n Transfer end success ");
        logPrintf(" \n trasfer end success  ");
        return 0;
    }
    logPrintf("\n Transfer end failed ");
    logPrintf(" \n trasfer end FAILED  ");
    return -1;
}

// Returns 0 only when every stage succeeded, otherwise -1. The file is read completely before the
// first frame, so an unreadable one never starts the boards. The complete frame is left to the
// caller, which may send several files first.
int ft_send(int canSocket, const char* path, int fileType)
{
    std::vector<uint8_t> file;
    if (path == nullptr || !readWholeFile(path, file))
        return -1;
    // Must precede the start: record numbers and the record count travel in two bytes.
    if (file.size() > ft::maxRecords * ft::recordSize) {
        LOG_ERROR("%s is too large for a transfer: more than %u records", path, static_cast<unsigned>(ft::maxRecords));
        return -1;
    }
    const int boards = send_global_update(canSocket, fileType);
    if (boards <= 0)
        return -1;
    if (sendFileSize(canSocket, fileType, static_cast<uint32_t>(file.size()), boards) != 0)
        return -1;
    uint16_t fileCrc = 0xFFFF;
    if (sendFileRecords(canSocket, file, boards, fileCrc) != 0)
        return -1;
    logPrintf(" \n file trasfer success  ");
    return transfer_end(canSocket, fileCrc, boards);
}
