// Answer waits, filters and frame writers of the block-transfer protocol.
#include "can_link/can_socket.h"
#include "fryer_upload/ft_protocol.h"
#include "log.h"

#include <chrono>
#include <string>

namespace {

void logNack(const struct can_frame& frame)
{
    logPrintf("\n Received NACK from Fryer");
    logPrintf("\nCAN ID  = 0x%x \n", frame.can_id);
    logPrintf("\nCAN DLC = 0x%x \n", frame.can_dlc);
    std::string bytes;
    char one[8];
    for (unsigned i = 0; i < frame.can_dlc; ++i) {
        snprintf(one, sizeof one, "0x%x ", frame.data[i]);
        bytes += one;
    }
    logPrintf("%s", bytes.c_str());
}

} // namespace

// Counts matching answers until the expected number is reached, the time runs out or the wait
// yields no frame; in these cases the caller gets the count so far and compares it itself. With
// the check on, a NACK discards the count and returns 0.
int read_device_response(ResponseWait wait)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(wait.timeoutSec);
    int count = 0;
    for (;;) {
        // Time left is taken from one fixed deadline, so unrelated frames cannot prolong the wait.
        // Less than a millisecond rounds down to 0 and ends it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return count;
        struct can_frame frame {};
        long got = 0;
        if (canWaitFrame(wait.canSocket, left, frame, got) != CanWaitResult::Frame)
            return count;
        if (!canFrameIsGood(got, frame))
            continue;
        const bool counted = (frame.can_id >= wait.lowestId && frame.can_id <= wait.highestId) ||
                             frame.can_id == wait.nackId;
        if (!counted)
            continue;
        ++count;
        // Bit 0 of the first byte marks a refusal, whichever counted id carries it. With nackCheck
        // 0, a frame from nackId is counted like any other answer.
        if (wait.nackCheck != 0 && frame.can_dlc > 0 && (frame.data[0] & 1) != 0) {
            logNack(frame);
            return 0;
        }
        if (count == wait.expected)
            return count;
    }
}

// Accepts exactly six consecutive answer ids plus the NACK id: 0x201 to 0x206 passes, any other
// width returns -1 and leaves the filters alone. The socket argument is not used.
int setFtResponseFilter(int, canid_t lowestId, canid_t highestId, canid_t nackId)
{
    // The order test comes first because the ids are unsigned and the subtraction would wrap.
    if (highestId < lowestId || highestId - lowestId + 1 != 6)
        return -1;
    canid_t ids[7];
    for (canid_t i = 0; i < 6; ++i)
        ids[i] = lowestId + i;
    ids[6] = nackId;
    return canSetFilters(ids, 7) ? 0 : -1;
}

// Reads and discards frames until the seconds are over or a wait brings none, so steady traffic
// cannot hold it beyond the deadline.
void flushCanRx(int canSocket, int seconds)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return;
        struct can_frame frame {};
        long got = 0;
        if (canWaitFrame(canSocket, left, frame, got) != CanWaitResult::Frame)
            return;
    }
}

bool writeFtFrame(int canSocket, canid_t id, std::initializer_list<uint8_t> bytes)
{
    struct can_frame frame {};
    frame.can_id = id;
    // Bytes after the eighth are dropped; an empty list sends a frame of length 0.
    for (uint8_t byte : bytes) {
        if (frame.can_dlc == CAN_MAX_DLEN)
            break;
        frame.data[frame.can_dlc++] = byte;
    }
    return canWriteFrame(canSocket, frame);
}
