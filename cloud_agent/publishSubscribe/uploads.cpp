#include "publishSubscribe/uploads.h"

std::atomic<uint8_t> fileReqResp{0};

// Upload jobs come with the upload work; until then such a job is taken and left unanswered.
void getPresignedUrlAndUpload(const char*)
{
}
