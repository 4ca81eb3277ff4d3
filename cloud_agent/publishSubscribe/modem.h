// Cellular modem bring-up and data (filled in with the modem work).
#pragma once

void connect4GModem();
void getCellularModemData();
void sendToPellorModemData(const char* text);
