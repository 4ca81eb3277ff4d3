#include "networkSignal/network_report.h"

int getNetwork(char*, size_t)
{
    return 0;
}
