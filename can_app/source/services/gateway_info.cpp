#include "services/gateway_info.h"

// Placeholder until the gateway information is built.
void sendSuiSoftwareVersion() {}

#include <cstring>

int sendIPCanData() { return 0; }
void getInterfaceMacAddress(const char*, uint8_t mac[6]) { std::memset(mac, 0, 6); }
