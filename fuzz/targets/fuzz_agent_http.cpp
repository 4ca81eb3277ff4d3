// HTTPS reply handling besides provisioning: the online check's reply, a job file's download
// (pieces, status, announced length), the batch upload's reply and the address forms written to
// the log. The input: a
// byte of settings, a URL up to a NUL, then the reply body.
#include "agent_env.h"

#include "curl_filedownload/file_download.h"
#include "publishSubscribe/batch_upload.h"
#include "netw_Monitor/online_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    const std::string url(input.text());
    const std::string body(input.rest());

    // What may be logged of an address never holds its query.
    const std::string logged = http::urlForLog(url);
    if (logged.find('?') != std::string::npos || logged.size() > url.size())
        __builtin_trap();

    agenttest::FakeHttp& http = environment.http();
    const size_t piece = 1 + (setting & 0x1F) * 331u;
    http.reply = [body, piece](const http::Request&) {
        std::vector<std::string> pieces;
        for (size_t at = 0; at < body.size(); at += piece)
            pieces.push_back(body.substr(at, piece));
        return pieces;
    };
    http.status = (setting & 0x20) != 0 ? 404 : 200;
    http.contentLength = (setting & 0x40) != 0 ? -1 : agenttest::FakeHttp::useBodyLength;
    http.result = (setting & 0x80) != 0 ? 56 : 0;
    getCurlResponse(url.c_str());
    bool tooLong = false;
    curl_callback(body, tooLong);

    const std::string target = environment.path(updpaths::firmwareFolder) + "download.bin";
    double length = 0;
    int pieces = 0;
    DownloadControl control;
    control.afterPiece = [&pieces](size_t) { return ++pieces < 1000; };
    control.keepGoing = [] { return true; };
    curl_file_download(url.c_str(), target.c_str(), &length, control);
    std::remove(target.c_str());
    const std::string archive = environment.path(batchpaths::archive);
    fuzz::writeFile(archive, "batch");
    const int sent = uplaodbatchmodedata(url.c_str());
    if (sent == 0 && (http.result != 0 || http.status != 200))
        __builtin_trap(); // a batch the cloud did not take counts as sent
    std::remove(archive.c_str());
    http::escapeQueryValue(url);
    return 0;
}
