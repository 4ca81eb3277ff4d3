#include "publishSubscribe/modem.h"

void connect4GModem()
{
}

void getCellularModemData()
{
}

void sendToPellorModemData(const char*)
{
}
