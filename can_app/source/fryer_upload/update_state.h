// State shared by the notification round and the controller's frames (fryer_upload only).
//
// updateMutex serialises the round's folder and state steps with the controller-frame handlers;
// the unpack script runs outside it. Lock order: updateMutex, then the store locks; the event
// sink lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace update_state {

std::mutex& updateMutex();
using Lock = std::unique_lock<std::mutex>;

extern std::atomic<uint8_t> notificationAck;
extern std::atomic<uint8_t> gatewayFileReceiveActive;

// The give-up and removals, for callers that already hold updateMutex.
void checkFileAvailabilityLocked(int kind);
void removeControllerSwFilesLocked();
void removeMenuFileLocked();

void resetReportsForTests();

} // namespace update_state
