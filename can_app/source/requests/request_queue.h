// The one way the request senders put a frame on the send queue, and the pauses they take.
// Both are seams: tests capture the queued frames and skip the real waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <linux/can.h>

#include "can_link/can_frame_queue.h"
#include "can_link/stop_request.h"

using CanQueueSink = int (*)(const CanQueueMessage& message);
using RequestSleep = void (*)(std::chrono::milliseconds period);

// nullptr restores the real queue (msqsend) and the real sleep.
void setCanQueueSink(CanQueueSink sink);
void setRequestSleep(RequestSleep sleeper);

// Queues one frame whose unused data bytes are zero; 1 queued, 0 not.
int queueCanFrame(canid_t id, uint8_t length, std::initializer_list<uint8_t> data);
int queueCanFrame(canid_t id, uint8_t length, const uint8_t* data);

void requestSleep(std::chrono::milliseconds period);

// Pause before a request that could not be queued is tried again.
inline constexpr std::chrono::milliseconds requeuePause{100};
