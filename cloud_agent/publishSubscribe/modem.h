// Cellular modem bring-up and data (filled in with the modem work).
#pragma once

#include "publishSubscribe/shared_text.h"

#include <cstddef>

extern SharedText imei;
extern SharedText simNum;
extern SharedText imeisv;

void connect4GModem();
void getCellularModemData();
void sendToPellorModemData(const char* text);
// One AT exchange; the modem's reply (line ends as tabs) in reply. 0 sent, else failed.
int sendATCommand(const char* command, char* reply, size_t size);
