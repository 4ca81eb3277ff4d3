// http_probe: one transfer through the agent's HTTPS layer (the libcurl transport), for the
// end-to-end tests and the download benchmark. Prints one JSON line with what it saw.
//
//   http_probe get URL TARGET          the reply body into TARGET, no pacing
//   http_probe job-get URL TARGET      as a job download does it (10 ms after each piece)
//   http_probe put URL FILE            FILE as the body of a PUT
//   http_probe md5 FILE                the job's check text of FILE and the time it took
//
// Exit: 0 when the transfer completed (whatever the HTTP status), 1 otherwise, 2 usage.
#include "curl_filedownload/file_download.h"
#include "curl_filedownload/file_sink.h"
#include "log.h"
#include "publishSubscribe/job_download.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pieces {
    unsigned long long count = 0;
    unsigned long long bytes = 0;
    size_t largest = 0;
    void add(size_t size)
    {
        ++count;
        bytes += size;
        largest = size > largest ? size : largest;
    }
};

void print(const char* mode, int code, const http::Reply& reply, const Pieces& pieces, double seconds)
{
    std::printf("{\"mode\":\"%s\",\"code\":%d,\"status\":%ld,\"length\":%.0f,\"pieces\":%llu,\"bytes\":%llu,"
                "\"largest\":%zu,\"seconds\":%.6f}\n",
                mode, code, reply.status, reply.contentLength, pieces.count, pieces.bytes, pieces.largest, seconds);
}

int plainTransfer(const char* mode, const char* url, const char* file)
{
    http::Transport* transport = http::transport();
    http::Request request;
    request.url = url;
    request.timeoutSeconds = fileTransferTimeoutSeconds;
    http::Reply reply;
    Pieces pieces;
    auto hook = [&pieces](size_t size) {
        pieces.add(size);
        return true;
    };
    Clock::time_point start = Clock::now();
    int code = 0;
    if (std::strcmp(mode, "put") == 0) {
        http::FileSource source(file, hook);
        if (!source.isOpen())
            return 1;
        source.attachTo(request);
        code = transport->perform(request, {}, reply);
    } else {
        http::FileSink sink(file, hook);
        if (!sink.isOpen())
            return 1;
        code = transport->perform(request, sink.handler(), reply);
        if (!sink.finish() && code == 0)
            code = 23;
    }
    print(mode, code, reply, pieces, secondsSince(start));
    return code == 0 ? 0 : 1;
}

int jobTransfer(const char* url, const char* target)
{
    DownloadControl control = jobDownloadControl();
    Pieces pieces;
    http::PieceHook paced = control.afterPiece;
    control.afterPiece = [&pieces, paced](size_t size) {
        pieces.add(size);
        return paced(size);
    };
    double length = -1;
    Clock::time_point start = Clock::now();
    int result = curl_file_download(url, target, &length, control);
    http::Reply reply;
    reply.contentLength = length;
    print("job-get", result == 1 ? 0 : 1, reply, pieces, secondsSince(start));
    return result == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    logSetProgram(LogProgram::CloudAgent);
    if (argc < 3 || (std::strcmp(argv[1], "md5") != 0 && argc < 4)) {
        std::fprintf(stderr, "usage: http_probe get|job-get|put URL FILE | md5 FILE\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "md5") {
        char text[256] = {};
        Clock::time_point start = Clock::now();
        calculateCheckSum(argv[2], text);
        std::printf("{\"mode\":\"md5\",\"text\":\"%.32s\",\"seconds\":%.6f}\n", text, secondsSince(start));
        return text[0] != '\0' ? 0 : 1;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    std::unique_ptr<http::Transport> transport = http::makeCurlTransport();
    http::setTransport(transport.get());
    int result = 2;
    if (mode == "get" || mode == "put")
        result = plainTransfer(mode.c_str(), argv[2], argv[3]);
    else if (mode == "job-get")
        result = jobTransfer(argv[2], argv[3]);
    http::setTransport(nullptr);
    curl_global_cleanup();
    return result;
}
