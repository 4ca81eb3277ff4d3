#include "publishSubscribe/provisioning.h"

char provisioningUrl[256];

void readUrl()
{
}

void getDeviceToken(const char*)
{
}
