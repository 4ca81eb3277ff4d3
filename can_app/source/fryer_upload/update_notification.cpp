#include "fryer_upload/update_notification.h"

// Placeholder until the update notification is built.
bool isGatewayFileReceiveActive() { return false; }
void processFileTransferInitiated(const struct can_frame&) {}
void processNotificationAck(const struct can_frame&) {}
void processFileUpgradeStatus(const struct can_frame&, int) {}
void processFtStart(const struct can_frame&) {}

void runNotificationRound(int) {}
