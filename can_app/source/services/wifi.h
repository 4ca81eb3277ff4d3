// Network status and Wi-Fi set-up.
#pragma once

void initializeWifiThreadLock();
void destroyWifiThreadLock();
void setup_wifi_connection();

// Placeholders until the network status is built.
int getWirelessInterfaceName(char* name); // buffer of at least 16 bytes; 1 found, -1 none
int sendWifiSignal();
void setWifiReconnectFlag(int value);
void checkNetworkStatus();
