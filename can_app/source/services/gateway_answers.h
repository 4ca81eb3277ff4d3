// What the gateway answers when the fryer asks for its data: the frames of the gateway's
// address, version, MAC address and network signal.
#pragma once

#include <linux/can.h>

// Kind 3 of GATEWAY_INFO with the address of the interface of the network mode.
int sendMacAddressFrame();

// The answer to a gateway data request; a request that meets an answer in progress is dropped.
void handleGatewayDataRequest();

// VERSION_REQUEST (0x02A): data[3] = 1 asks for the gateway's information (IP address, version,
// MAC address and, in Wi-Fi mode, the signal, in this order); other values are ignored.
void processVersionRequestMessage(const struct can_frame& frame);

void resetGatewayAnswersForTests();
