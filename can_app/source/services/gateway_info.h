// Gateway information for the fryer: the software version from version.txt, the IPv4 address
// of the active interface and the hardware address of an interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The value of the last "SUI_SOFTWARE_VERSION=" line of version.txt into value (50 bytes);
// untouched when the file cannot be opened.
void GetSuiSoftwareVersion(char* value);
int sendSuiSoftwareVersion();
int sendIPCanData();
void GetIPAddress();
std::string getIPAddressText();
void getInterfaceMacAddress(const char* interfaceName, uint8_t mac[6]);

void setVersionFilePathForTests(const char* path);
