// The agent's own reading of fryer.conf at start.
#pragma once

#include "publishSubscribe/shared_text.h"

extern SharedText networkMode; // "ETHERNET", "WI-FI" or "CELLULAR"; later from a UI event
extern char apn[50];
extern char provider[50];
extern char dialNum[50];

// Reads NETWORK_MODE, APN, PROVIDER, DIALIN and SERIAL_NUMBER (into serialNumber).
void readFryerConf();
