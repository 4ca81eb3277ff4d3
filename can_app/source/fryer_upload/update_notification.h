// Update notification to the fryer's controller: the 11-second round that watches the hand-off
// folder and announces waiting update files (UPDATE_NOTIFICATION 0x1A2), and the controller's
// answers (0x153, 0x155, 0x156) and the fryer's FT_START (0x200), run by the dispatcher.
#pragma once

#include <cstdint>
#include <linux/can.h>

// Set from the fryer's FT_START until the controller reports an update all done; while set the
// timer pauses, the send thread drops queued frames and the receive filter is the reduced list.
bool isGatewayFileReceiveActive();

// The dispatcher's handlers; numberOfUis is read once per dispatched frame.
void processFileTransferInitiated(const struct can_frame& frame);
void processNotificationAck(const struct can_frame& frame);
void processFileUpgradeStatus(const struct can_frame& frame, int numberOfUis);
void processFtStart(const struct can_frame& frame);

// The round body, run by the timer every 11 seconds with the CAN socket.
void runNotificationRound(int canSocket, bool startupDone);

// -1 when no new notification was written, else the write result of the new one (0 or -1).
int8_t FWNotification(int canSocket, int8_t renotifyCount);
// Give-up: kind 0 the menu, 1 the controller software (event "All images" failed); other kinds
// do nothing.
void CheckFileAvailability(int kind);
// Deletes the controller images (15 names), clears the image CRCs and the notified mark.
void removeControllerSwFiles();
void removeMenuFile();

// Written straight to the socket: 0 when all 16 bytes went, else -1.
int writeUpdateNotifyFrame(int canSocket, uint16_t mask);
int sendDeleteNotification(int kind, int canSocket);

// Tests: the announced mask, and every counter and flag back to its start value.
uint16_t getUpdateAvailableMask();
void resetUpdateNotificationForTests();
