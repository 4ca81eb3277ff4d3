#include "publishSubscribe/job_status.h"

void matchCanAndAwsEvents(const char*, char* name, size_t size)
{
    if (size > 0)
        name[0] = '\0';
}

void updateDownloadStatus(const char*)
{
}

void sendZepuJobStatus()
{
}
