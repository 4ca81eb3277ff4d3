#include "publishSubscribe/modem.h"

SharedText imei(50);
SharedText simNum(50);
SharedText imeisv(50);

void connect4GModem()
{
}

void getCellularModemData()
{
}

void sendToPellorModemData(const char*)
{
}

int sendATCommand(const char*, char* reply, size_t size)
{
    if (size > 0)
        reply[0] = '\0';
    return -1;
}
