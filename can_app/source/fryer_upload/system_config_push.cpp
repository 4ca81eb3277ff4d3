/*
 * Sends the system configuration to the boards as CAN frames of up to eight bytes, followed by a
 * CRC-16 over the same bytes. A request is answered with a header frame; the push itself takes one
 * snapshot of the record and draws both the data and the CRC from it. Every frame passes through
 * one writer function, which tests can replace under a mutex. The first failed data frame ends the
 * push, and the CRC frame is then left out.
 */
#include "fryer_upload/system_config_push.h"

#include "can_link/can_socket.h"
#include "config/crc16.h"
#include "config/fryer_config.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr uint8_t headerCode = 4;

std::mutex writerMutex;
std::function<bool(int, const struct can_frame&)> testWriter;

// The record holds the Wi-Fi pass phrase: its frames are never logged.
bool writeFrame(int canSocket, canid_t id, const uint8_t* bytes, uint8_t length)
{
    struct can_frame frame {};
    frame.can_id = id;
    frame.can_dlc = length;
    // The length must not exceed 8, the size of frame.data; the callers here pass at most
    // CAN_MAX_DLEN.
    std::memcpy(frame.data, bytes, length);
    // The writer is copied under the lock but called outside it, so a test function may replace
    // itself without a deadlock.
    std::function<bool(int, const struct can_frame&)> writer;
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        writer = testWriter;
    }
    return writer ? writer(canSocket, frame) : canWriteFrame(canSocket, frame);
}

struct Record {
    // The member initializers run before this body, so the zeroes and the length 0 do not
    // overwrite what is fetched here.
    Record() { length = getSystemConfigRecord(bytes); }
    uint8_t bytes[kSystemConfigSize] = {};
    size_t length = 0;
};

int writeDataFrames(int canSocket, const Record& record)
{
    for (size_t at = 0; at < record.length; at += CAN_MAX_DLEN) {
        // The last frame carries the remainder: 20 bytes go as 8, 8 and 4. A record of length 0
        // sends no frame and counts as success.
        auto part = static_cast<uint8_t>(std::min<size_t>(CAN_MAX_DLEN, record.length - at));
        if (!writeFrame(canSocket, syscfg::data, record.bytes + at, part))
            return -1;
    }
    return 0;
}

int writeCrcFrame(int canSocket, const Record& record)
{
    uint16_t crc = calcCrc16(0xFFFF, record.bytes, record.length);
    // High byte first here; the file transfer sends its CRC the other way round.
    const uint8_t bytes[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
    return writeFrame(canSocket, syscfg::crc, bytes, sizeof bytes) ? 0 : -1;
}

} // namespace

int writeConfigHeaderFrame(uint8_t d, int canSocket)
{
    const uint8_t bytes[2] = {headerCode, d};
    return writeFrame(canSocket, syscfg::header, bytes, sizeof bytes) ? 0 : -1;
}

int writeSystemConfigFrames(int canSocket)
{
    Record record;
    return writeDataFrames(canSocket, record);
}

// Fetches its own record, so after a separate writeSystemConfigFrames the CRC fits only if the
// configuration did not change in between.
int writeSystemConfigCrcFrame(int canSocket)
{
    Record record;
    return writeCrcFrame(canSocket, record);
}

void sendSystemConfigToFryer(int canSocket)
{
    // One copy for both steps, so the CRC always matches the bytes sent.
    Record record;
    if (writeDataFrames(canSocket, record) == 0)
        writeCrcFrame(canSocket, record);
}

void answerSystemConfigRequest(const struct can_frame& frame)
{
    // The first byte of the request comes back as the second byte of the header, after headerCode.
    writeConfigHeaderFrame(frame.data[0], canSocketInUse()); // a failed header is not repeated
}

void pushSystemConfig()
{
    sendSystemConfigToFryer(canSocketInUse());
}

void setSystemConfigWriterForTests(std::function<bool(int, const struct can_frame&)> writer)
{
    std::lock_guard<std::mutex> lock(writerMutex);
    testWriter = std::move(writer);
}
