#include "services/wifi.h"

// Placeholder until the Wi-Fi thread is built.
void initializeWifiThreadLock() {}
void destroyWifiThreadLock() {}
void setup_wifi_connection() {}

int getWirelessInterfaceName(char*) { return -1; }
int sendWifiSignal() { return 0; }
void setWifiReconnectFlag(int) {}
void checkNetworkStatus() {}
