// GATEWAY_INFO frames (0x175): what the gateway tells the fryer about itself, kind in data[0].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

int sendSuiVersionFrame(uint8_t major, uint8_t minor, uint8_t build);
int sendIpAddressFrame(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
int sendWifiSignalFrame(int linkQuality, int level, int noise);
// Kind 3 with a given address, keeping the MAC texts of the mode (wifi or Ethernet).
int sendMacAddressFrameFor(bool wifi, const uint8_t mac[6]);
int sendCellularSignalFrame(const char* signal);
int sendImei(const char* imei, const char* imeiLength);
int sendSimNum(const char* simNumber);
void sendCellularInfo(const char* imei, const char* simNumber, const char* signal, const char* imeiLength);
// sendCellularInfo with the modem data of the last pellorModemData command.
void sendStoredCellularInfo();

// Two characters per byte, each character's low four bits, the first in the high nibble;
// an odd last character gets a zero low nibble. Returns the number of bytes written.
size_t packBcdDigits(const char* text, uint8_t* out, size_t outSize);

// "WiFiMAC=..." / "EthernetMAC=..." as kept by the last MAC frame (the service-tester report).
std::string getWifiMacText();
std::string getEthernetMacText();

void resetGatewayFrameState(); // tests
