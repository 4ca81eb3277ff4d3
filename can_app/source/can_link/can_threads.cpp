/*
 * Runs two endless loops, one taking frames from the CAN socket and one putting queued frames onto
 * it. A receive turn checks for a stop, gives way to a session, refreshes the descriptor, installs
 * due filters, waits for one frame and hands it to the sinks. Timeouts and errors go to the sinks
 * too, which are asked to reset the device unless a file transfer is active. Both loops idle after
 * a restart request or the stop's close, and both store the current descriptor in the variable the
 * caller passed.
 */
#include "can_link/can_threads.h"

#include "can_link/can_filter.h"
#include "can_link/can_frame_queue.h"
#include "can_link/can_link_sinks.h"
#include "can_link/can_session.h"
#include "can_link/can_socket.h"
#include "can_link/stop_request.h"
#include "clock.h"
#include "log.h"
#include "process_exit.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr int silenceSeconds = 70;
constexpr auto idlePause = std::chrono::milliseconds(100);

// Installs the list in force; a list longer than the filter table ends the process.
void installFilters(int fd)
{
    // Which list applies is decided only when filters are installed, so a change of the transfer
    // state takes effect at the next rebuild.
    const bool reduced = canLinkSinks().fileReceiveActive();
    const canid_t* ids = reduced ? reducedFilterList : fullFilterList;
    size_t count = reduced ? reducedFilterListLength : fullFilterListLength;
    if (count >= canFilterTableSize) {
        LOG_ERROR("Number of CAN IDs registered (%u) exceeds max list items (%u)", static_cast<unsigned>(count),
                  static_cast<unsigned>(canFilterTableSize));
        processExit(1);
    }
    canSetFilters(ids, count);
    LOG_INFO("filters are set");
    LOG_INFO("waiting for Controller can response");
    LOG_INFO("CAN FD Value %d ", fd);
}

} // namespace

void thcanreceive(std::atomic<int>* canSocket)
{
    LOG_INFO("can recv thread started");
    canSessionAttachReceiveThread();
    int8_t silenceCount = 0;
    // Starts true because a new socket has an empty filter and would receive nothing until the
    // first install.
    bool filterRebuildPending = true;
    const auto silence = gwclock::scaled(std::chrono::seconds(silenceSeconds));
    struct can_frame frame {};
    for (;;) {
        // A file transfer from the fryer still runs to its end after a restart request; after
        // the stop's close there is no socket left to read or recover.
        if ((isRestartRequested() && !canLinkSinks().fileReceiveActive()) || canIsClosed()) {
            // The pause keeps the idle loop from spinning.
            std::this_thread::sleep_for(idlePause);
            continue;
        }
        // A file transfer reads the socket itself meanwhile; the time parked is no silence.
        // Frames already taken from the socket are dispatched first.
        if (!canWaitHoldsFrames() && canSessionYield()) {
            // The next turn repeats the stop check before it touches the socket, then installs the
            // filters.
            filterRebuildPending = true;
            continue;
        }
        const int fd = currentCanSocket.load();
        if (canSocket->load(std::memory_order_relaxed) != fd)
            canSocket->store(fd);
        // Each timeout outside a file transfer adds one and a good frame clears the count, so this
        // runs after six such timeouts without a good frame between them.
        if (silenceCount > 5) {
            LOG_INFO("NO CAN MESSAGE FROM FRYER for 5 minutes");
            canLinkSinks().healthPacket();
            silenceCount = 0;
        }
        if (filterRebuildPending) {
            filterRebuildPending = false;
            installFilters(fd);
        }
        long got = 0;
        switch (canWaitFrame(fd, silence, frame, got, canSessionWakeFd())) {
        // Nothing to do here: the next turn reaches canSessionYield, which handles the wake.
        case CanWaitResult::Woken:
            break;
        case CanWaitResult::Error:
            logSystemError("Select error():");
            LOG_ERROR("Select call failed errno[%d]", errno);
            // A reset during a file transfer would pull the socket from under it, so only the
            // filters are renewed then.
            if (!canLinkSinks().fileReceiveActive())
                canLinkSinks().resetCanDevice();
            filterRebuildPending = true;
            break;
        case CanWaitResult::Timeout:
            LOG_INFO("NO CAN message received for %d sec", silenceSeconds);
            LOG_INFO("CAN FD Timeout is %d ", fd);
            if (!canLinkSinks().fileReceiveActive()) {
                // The count is raised below, so 1 means the second timeout in a row; the first one
                // only resets the device.
                if (silenceCount == 1) {
                    canLinkSinks().errorPacket(0, 64, 1);
                    canLinkSinks().errorPacket(0, 53, 0);
                }
                canLinkSinks().resetCanDevice();
                ++silenceCount;
            }
            filterRebuildPending = true;
            break;
        case CanWaitResult::Frame:
            // A rejected frame leaves the silence count and the lost flag as they were.
            if (!canFrameIsGood(got, frame))
                break;
            deinitMqueueLocal();
            setCanCommLost(0);
            canLinkSinks().frameArrived();
            silenceCount = 0;
            canLinkSinks().frameReceived(frame);
            break;
        }
    }
}

void thcansend(std::atomic<int>* canSocket)
{
    LOG_INFO("can send thread started");
    CanQueueMessage message {};
    for (;;) {
        if (isRestartRequested() || canIsClosed()) {
            std::this_thread::sleep_for(idlePause);
            continue;
        }
        bool received = receiveSendQueue(message);
        // Refreshed after the queue call, so the frame goes to the socket in force now and not to
        // the one from before the wait.
        canSocket->store(currentCanSocket.load());
        // A message taken from the queue during a file transfer is dropped, not kept for later.
        if (canLinkSinks().fileReceiveActive())
            continue;
        if (!received) {
            logSystemError("In mq_receive()");
            std::this_thread::sleep_for(idlePause);
            continue;
        }
        if (!canWriteFrame(canSocket->load(), message.frame))
            logPrintf("\n CAN Write Failed");
    }
}
