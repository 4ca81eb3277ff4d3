// Update notification to the fryer's controller.
#pragma once

#include <linux/can.h>

bool isGatewayFileReceiveActive();
void processFileTransferInitiated(const struct can_frame& frame);
void processNotificationAck(const struct can_frame& frame);
void processFileUpgradeStatus(const struct can_frame& frame, int numberOfUis);
void processFtStart(const struct can_frame& frame);

// Placeholder until the update notification is built: the 11-second round and the
// start-up wait count, run by the timer.
void runNotificationRound(int canSocket);
