// Small probes of the network check: reachability by ping, the IPv4 address and the address
// method of an interface, its MAC address, and what iwconfig reports about "wlan0".
#pragma once

#include <cstddef>
#include <string>

#include "services/network_status.h"

// The public IPv4 address the reachability check pings.
inline constexpr const char* kPingTargetAddress = "8.8.8.8";

// 1 when one echo to kPingTargetAddress comes back, 0 when not, or when ping cannot be run.
int checkInternetAvailability();
// Fills the address, netmask and broadcast texts of the interface's (last) IPv4 address:
// 1 when it has one, else 0.
int IPCheck(const char* interfaceName, NetworkStatusBlock& status);
// dhcp "1" when NetworkManager gets the interface's address automatically (IPv4 or IPv6), else
// "0". -1 when no connection of the interface was found, else 0.
int check_IP_type(const char* interfaceName, NetworkStatusBlock& status);
// The first line of /sys/class/net/<interface>/address, at most size - 2 characters; empty
// when it cannot be read.
void readMacAddress(const char* interfaceName, char* buffer, size_t size);
bool readLinkAttribute(const char* interfaceName, const char* attribute, std::string& line);

std::string wirelessToolOutput();
// From iwconfig's output: the frequency ("2.437") and the ESSID (quotes removed).
std::string frequencyFromWirelessTool(const std::string& output);
std::string essidFromWirelessTool(const std::string& output);
