/*
 * Pads request data to eight bytes and hands the message to the send queue, or to a replacement
 * sink when one is set. The hooks are atomic, so they can be swapped while other threads queue or
 * sleep.
 */
#include "requests/request_queue.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

std::atomic<CanQueueSink> queueSink{nullptr};
std::atomic<RequestSleep> sleepHook{nullptr};

} // namespace

void setCanQueueSink(CanQueueSink sink)
{
    queueSink.store(sink);
}

void setRequestSleep(RequestSleep sleeper)
{
    sleepHook.store(sleeper);
}

int queueCanFrame(canid_t id, uint8_t length, const uint8_t* data)
{
    uint8_t bytes[8] = {};
    // data must hold length readable bytes, up to 8.
    if (data != nullptr)
        std::memcpy(bytes, data, length > 8 ? 8 : length);
    CanQueueMessage message = makeCanQueueMessage(id, length, bytes);
    // Loaded once, so the pointer that is tested is also the one called.
    CanQueueSink sink = queueSink.load();
    return sink != nullptr ? sink(message) : msqsend(message);
}

int queueCanFrame(canid_t id, uint8_t length, std::initializer_list<uint8_t> data)
{
    uint8_t bytes[8] = {};
    size_t index = 0;
    for (uint8_t value : data) {
        // Values after the eighth are dropped.
        if (index == sizeof bytes)
            break;
        bytes[index++] = value;
    }
    return queueCanFrame(id, length, bytes);
}

void requestSleep(std::chrono::milliseconds period)
{
    RequestSleep sleeper = sleepHook.load();
    if (sleeper != nullptr)
        sleeper(period);
    else
        std::this_thread::sleep_for(period);
}
