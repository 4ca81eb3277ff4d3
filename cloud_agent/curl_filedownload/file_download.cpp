/*
 * Streams one HTTPS reply body into a file and reduces the outcome to 1 or 0. The sink opens the
 * target before anything is requested, and its handler writes each piece as the transport delivers
 * it. Closing the file comes before the verdict, so a failed write or close also turns a completed
 * transfer into a failure.
 */
#include "curl_filedownload/file_download.h"

#include "log.h"

#include <cstdio>

int curl_file_download(const char* url, const char* target, double* contentLength, const DownloadControl& control)
{
    // A pre-signed address carries its signature in the query: only the rest is logged.
    LOG_INFO("\nurl [%s]\n filename [%s]\n", http::urlForLog(url).c_str(), target);
    // Set ahead of the early returns, so a failed call leaves -1 here and not the caller's old
    // value.
    if (contentLength != nullptr)
        *contentLength = -1;
    http::Transport* transport = http::transport();
    http::FileSink sink(target, control.afterPiece);
    if (transport == nullptr || !sink.isOpen()) {
        LOG_ERROR("could not open %s for the download", target);
        return 0;
    }
    http::Request request;
    request.url = url;
    request.timeoutSeconds = fileTransferTimeoutSeconds;
    request.keepGoing = control.keepGoing;
    http::Reply reply;
    int code = transport->perform(request, sink.handler(), reply);
    LOG_INFO("curl easy perform done..: %d\r", code);
    // Called on failure too, so the file is closed on either path.
    bool written = sink.finish();
    if (code == 0 && !written)
        code = 23; // the library's write error: the file did not take the body
    if (code != 0) {
        LOG_INFO("*** transfer failed..****");
        logSystemError("failed:");
        std::fprintf(stderr, "\nlibcurl: (%d) %s", code, reply.errorText.c_str());
        std::fflush(stderr);
        return 0;
    }
    if (contentLength != nullptr)
        *contentLength = reply.contentLength;
    if (reply.contentLength > 0) {
        LOG_INFO("*** transfer succeeded [%.0f] ***\n", reply.contentLength);
        return 1;
    }
    LOG_INFO("*** content length received as zero***");
    return 0;
}
