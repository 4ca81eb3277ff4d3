// Upload jobs: the job description (execution, jobDocument, log_type, end point, token), the
// pre-signed-URL reply, the PUT's answer and the names of the files the user interface left in
// the recipe folder. The input: a byte of settings, the job description up to a NUL, the reply
// up to a NUL, then file names separated by NUL. A journalctl stand-in first on PATH keeps the
// log archive to the temporary folder.
#include "agent_env.h"

#include "publishSubscribe/uploads.h"

#include <sys/stat.h>

namespace {

constexpr size_t maxFiles = 4;
bool uiAnswers = true;

// The user interface answers during the first pause, or never.
void uiPause(std::chrono::milliseconds)
{
    if (uiAnswers)
        fileReqResp = 1;
}

// Once per process: the stand-in and the upload folders.
void prepare(fuzz::AgentEnvironment& environment)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string bin = environment.path("/bin");
    fuzz::writeFile(bin + "/journalctl", "#!/bin/sh\necho journal line\n");
    chmod((bin + "/journalctl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    std::filesystem::create_directories(environment.path(uploadpaths::logFolder));
    std::filesystem::create_directories(environment.path(uploadpaths::recipeFolder));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    prepare(environment);
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    const std::string job(fuzz::cText(input.text()));
    const std::string reply(input.text());
    const std::string recipes = environment.path(uploadpaths::recipeFolder);
    for (size_t count = 0; count < maxFiles && !input.empty(); ++count) {
        const std::string name(input.text());
        if (fuzz::plainName(name))
            fuzz::writeFile(recipes + "/" + name, name);
    }
    std::strcpy(deviceConfigContent[slot::DeviceId], (setting & 0x01) != 0 ? "1/2" : "123");
    uiAnswers = (setting & 0x02) == 0;
    fileReqResp = 0;
    setAgentSleepForTests(uiPause);

    agenttest::FakeHttp& http = environment.http();
    const long putStatus = (setting & 0x04) != 0 ? 403 : 200;
    const int putResult = (setting & 0x08) != 0 ? 28 : 0;
    const size_t piece = 1 + ((setting >> 4) & 0x0F) * 97u;
    http.resultFor = [putResult](const http::Request& request) {
        if (request.url.empty())
            return 3; // as the library: no transfer to an empty address
        return request.method == "PUT" ? putResult : 0;
    };
    http.reply = [&http, reply, piece, putStatus](const http::Request& request) {
        http.status = request.method == "PUT" ? putStatus : 200;
        std::vector<std::string> pieces;
        if (request.method == "POST") {
            for (size_t at = 0; at < reply.size(); at += piece)
                pieces.push_back(reply.substr(at, piece));
        }
        return pieces;
    };

    getPresignedUrlAndUpload(job.c_str());
    if (std::memchr(FileUploadUrl, '\0', sizeof FileUploadUrl) == nullptr
        || std::memchr(logtypeBuffer, '\0', sizeof logtypeBuffer) == nullptr)
        __builtin_trap();

    setAgentSleepForTests([](std::chrono::milliseconds) {});
    fileReqResp = 0;
    fuzz::emptyFolder(recipes);
    fuzz::emptyFolder(environment.path(uploadpaths::logFolder));
    return 0;
}
