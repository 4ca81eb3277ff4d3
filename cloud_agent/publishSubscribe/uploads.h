// Log and file uploads (filled in with the upload work).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> fileReqResp; // the user interface answered retrievefilereq
