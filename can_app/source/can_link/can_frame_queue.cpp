#include "can_link/can_frame_queue.h"

#include "can_link/can_link_sinks.h"
#include "log.h"
#include "process_exit.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

long queueDepth = 100;
constexpr unsigned messagePriority = 10;

// "/send", "/sendlocal", "/receivelocal"; tests put their own prefix in place of "/".
std::string queuePrefix = "/";
std::string sendName() { return queuePrefix + "send"; }
std::string sendLocalName() { return queuePrefix + "sendlocal"; }
std::string receiveLocalName() { return queuePrefix + "receivelocal"; }

mqd_t sendQueue = -1;
mqd_t sendLocalQueue = -1;
mqd_t receiveLocalQueue = -1;

// Guards the two local queues and the thread that reads one of them.
std::mutex localMutex;
std::thread mqueueReceiveThread;
int stopEvent = -1; // wakes the local-queue thread when it must end
std::atomic<bool> localQueuesClosed{false};

// Opens a frame queue. An existing queue is trusted only when this user owns it, nobody else
// may write it and its messages have our size; otherwise it is replaced.
mqd_t openFrameQueue(const char* name, int extraFlags)
{
    struct mq_attr attributes {};
    attributes.mq_maxmsg = queueDepth;
    attributes.mq_msgsize = sizeof(CanQueueMessage);
    mqd_t queue = mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | extraFlags, 0644, &attributes);
    if (queue != static_cast<mqd_t>(-1) || errno != EEXIST)
        return queue;
    queue = mq_open(name, O_RDWR | O_CLOEXEC | extraFlags);
    if (queue != static_cast<mqd_t>(-1)) {
        struct stat info {};
        struct mq_attr existing {};
        bool trusted = fstat(queue, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 022) == 0 &&
                       mq_getattr(queue, &existing) == 0 &&
                       existing.mq_msgsize == static_cast<long>(sizeof(CanQueueMessage));
        if (trusted)
            return queue;
        mq_close(queue);
    }
    mq_unlink(name);
    return mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | extraFlags, 0644, &attributes);
}

void closeQueue(mqd_t& queue, const std::string& name)
{
    if (queue == static_cast<mqd_t>(-1))
        return;
    mq_close(queue);
    mq_unlink(name.c_str());
    queue = -1;
}

} // namespace

CanQueueMessage makeCanQueueMessage(canid_t id, uint8_t length, const uint8_t* data)
{
    CanQueueMessage message {};
    message.frame.can_id = id;
    message.frame.can_dlc = length;
    if (data != nullptr && length > 0)
        std::memcpy(message.frame.data, data, length <= CAN_MAX_DLEN ? length : CAN_MAX_DLEN);
    return message;
}

namespace {

// Opens one queue for initmqueue, reporting a failure with the queue's own lines.
bool openOrReport(mqd_t& queue, const std::string& name, int extraFlags, const char* errorPrefix,
                  const char* failureLine, const char* successLine)
{
    queue = openFrameQueue(name.c_str(), extraFlags);
    if (queue == static_cast<mqd_t>(-1)) {
        logSystemError(errorPrefix);
        LOG_ERROR("%s errno[%d]", failureLine, errno);
        return false;
    }
    LOG_INFO("%s", successLine);
    return true;
}

} // namespace

int initmqueue()
{
    localQueuesClosed.store(false);
    // Nobody may read "/sendlocal": its copy must never hold up a sender.
    bool opened = openOrReport(sendQueue, sendName(), 0, "In send mq_open()", "send mq open failed",
                               "send mq open success") &&
                  openOrReport(sendLocalQueue, sendLocalName(), O_NONBLOCK, "In send mq_open()",
                               "send mq open failed", "send mq open success") &&
                  openOrReport(receiveLocalQueue, receiveLocalName(), O_NONBLOCK, "In recv mq_open()",
                               "recv mq open failed", "recv mq open success");
    return opened ? 1 : 0;
}

int msqsend(const CanQueueMessage& message)
{
    const char* bytes = reinterpret_cast<const char*>(&message);
    if (mq_send(sendQueue, bytes, sizeof message, messagePriority) != 0) {
        logSystemError("In mq_send()");
        LOG_ERROR("message queue send failed to send to can errno[%d]", errno);
        return 0;
    }
    std::lock_guard<std::mutex> lock(localMutex);
    if (sendLocalQueue != static_cast<mqd_t>(-1) &&
        mq_send(sendLocalQueue, bytes, sizeof message, messagePriority) != 0) {
        logSystemError("In mq_send()");
        LOG_ERROR("message local queue send failed to send to can errno[%d]", errno);
    }
    return 1;
}

int msqreceive(CanQueueMessage& buffer)
{
    std::memset(&buffer, 0, sizeof buffer);
    mqd_t queue;
    {
        std::lock_guard<std::mutex> lock(localMutex);
        queue = receiveLocalQueue;
    }
    if (queue == static_cast<mqd_t>(-1))
        return 0;
    // poll() waits a relative second, so a clock set back cannot stretch it, and the
    // stop event ends the wait at once.
    struct pollfd waits[2] = {{queue, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    int ready = poll(waits, 2, 1000);
    if (ready > 0 && (waits[1].revents & POLLIN))
        return 0;
    ssize_t got = -1;
    if (ready > 0)
        got = mq_receive(queue, reinterpret_cast<char*>(&buffer), sizeof buffer, nullptr);
    else if (ready == 0)
        errno = ETIMEDOUT;
    if (got < 0) {
        logSystemError("In mq_timedreceive");
        LOG_ERROR("fails to receive response from can errno[%d]", errno);
        return 0;
    }
    return buffer.frame.can_id >= 1 && buffer.frame.can_id <= 0x7FE ? 1 : 0;
}

bool receiveSendQueue(CanQueueMessage& buffer)
{
    return mq_receive(sendQueue, reinterpret_cast<char*>(&buffer), sizeof buffer, nullptr) >= 0;
}

namespace {

bool stopRequested()
{
    struct pollfd wait = {stopEvent, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

void thcanmqueuereceive()
{
    LOG_INFO("ab_mqueue: %s %d", "thcanmqueuereceive", __LINE__);
    CanQueueMessage message;
    while (!stopRequested()) {
        if (msqreceive(message) == 1)
            canLinkSinks().frameReceived(message.frame);
    }
}

} // namespace

void startMqueueReceiveThread()
{
    std::lock_guard<std::mutex> lock(localMutex);
    if (receiveLocalQueue == static_cast<mqd_t>(-1) || mqueueReceiveThread.joinable())
        return;
    // Without its stop event the thread could never be stopped at the first bus frame: then
    // there is no thread, and the local queues are only closed as usual.
    stopEvent = eventfd(0, EFD_CLOEXEC);
    if (stopEvent < 0) {
        logSystemError("In eventfd()");
        LOG_ERROR("local queue receive thread not started errno[%d]", errno);
        return;
    }
    mqueueReceiveThread = std::thread(thcanmqueuereceive);
}

void deinitMqueueLocal()
{
    // Called for every frame from the bus; only the first call has work.
    if (localQueuesClosed.load())
        return;
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(localMutex);
        closeQueue(sendLocalQueue, sendLocalName());
        if (receiveLocalQueue == static_cast<mqd_t>(-1)) {
            localQueuesClosed.store(true);
            return;
        }
        uint64_t one = 1;
        if (mqueueReceiveThread.joinable() && write(stopEvent, &one, sizeof one) < 0)
            logSystemError("deinitMqueueLocal");
        finished = std::move(mqueueReceiveThread);
    }
    // The thread ends between two frames; a frame it is dispatching is finished first.
    if (finished.joinable())
        finished.join();
    std::lock_guard<std::mutex> lock(localMutex);
    closeQueue(receiveLocalQueue, receiveLocalName());
    if (stopEvent >= 0)
        close(stopEvent);
    stopEvent = -1;
    localQueuesClosed.store(true);
    LOG_INFO("%s %d", "deinitMqueueLocal", __LINE__);
}

int getSendQueue()
{
    return sendQueue;
}

bool isLocalQueueOpen()
{
    std::lock_guard<std::mutex> lock(localMutex);
    return receiveLocalQueue != static_cast<mqd_t>(-1);
}

void mqueueSignalHandler(int)
{
    {
        std::lock_guard<std::mutex> lock(localMutex);
        closeQueue(receiveLocalQueue, receiveLocalName());
    }
    closeQueue(sendQueue, sendName());
    processExit(0);
}

void setFrameQueuesForTests(const char* prefix, long depth)
{
    queuePrefix = prefix != nullptr ? prefix : "/";
    queueDepth = prefix != nullptr ? depth : 100;
}

void closeFrameQueuesForTests()
{
    deinitMqueueLocal();
    closeQueue(sendQueue, sendName());
}
