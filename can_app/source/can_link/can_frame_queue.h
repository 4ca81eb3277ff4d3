// The three POSIX frame queues: "/send", "/sendlocal" and "/receivelocal".
#pragma once

#include <cstdint>
#include <linux/can.h>

// Unit of every frame queue: a can_frame followed by zero bytes (the size of a CAN FD frame).
struct CanQueueMessage {
    struct can_frame frame;
    uint8_t padding[56];
};
static_assert(sizeof(CanQueueMessage) == 72);

// Builds a queued request: identifier, length and data; everything else zero.
CanQueueMessage makeCanQueueMessage(canid_t id, uint8_t length, const uint8_t* data);

int initmqueue();
int msqsend(const CanQueueMessage& message);
int msqreceive(CanQueueMessage& buffer);
// Receives the next message from "/send"; false on failure.
bool receiveSendQueue(CanQueueMessage& buffer);
// Starts the local-queue receive thread (it dispatches until the first frame from the bus).
// When its stop event cannot be made, no thread starts (logged); the queues stay as they are.
void startMqueueReceiveThread();
void deinitMqueueLocal();
int getSendQueue();
bool isLocalQueueOpen();
void mqueueSignalHandler(int signalNumber);

// Tests: queues of their own, the prefix in place of "/" and a depth the host allows (nullptr
// restores both), and the three queues closed and removed again.
void setFrameQueuesForTests(const char* prefix, long depth);
void closeFrameQueuesForTests();
