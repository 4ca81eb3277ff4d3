// Download of one job file over HTTPS into a file.
#pragma once

#include "curl_filedownload/file_sink.h"

#include <functional>

constexpr long fileTransferTimeoutSeconds = 900;

// How the download is paced and stopped: afterPiece runs after each piece written (false
// aborts), keepGoing about once a second (false aborts).
struct DownloadControl {
    http::PieceHook afterPiece;
    std::function<bool()> keepGoing;
};

// 1 when the transfer completed and the server announced a content length above 0, else 0
// (also when the target cannot be opened: then nothing is transferred). The announced length
// (-1 when none) goes to *contentLength. The HTTP status is not judged here.
int curl_file_download(const char* url, const char* target, double* contentLength,
                       const DownloadControl& control = {});
