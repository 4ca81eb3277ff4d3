#include "publishSubscribe/update_packages.h"

void sendDbusNotificationforUI()
{
}
