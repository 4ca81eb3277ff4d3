#include "publishSubscribe/batch_upload.h"

void readAndPublishLogDb()
{
}
