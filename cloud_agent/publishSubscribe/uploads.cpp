#include "publishSubscribe/uploads.h"

std::atomic<uint8_t> fileReqResp{0};
