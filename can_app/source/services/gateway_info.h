// Gateway information for the fryer (software version, addresses).
#pragma once

void sendSuiSoftwareVersion();

#include <cstdint>

// Placeholders until the gateway information is built.
int sendIPCanData();
void getInterfaceMacAddress(const char* interfaceName, uint8_t mac[6]);
