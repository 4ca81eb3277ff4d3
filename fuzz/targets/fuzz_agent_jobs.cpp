// The jobs handler and the job documents: messages of the jobs subscription, then a pass of the
// engine on what the handler took (job selection, details, the files of the document and their
// download from the scripted HTTPS service). The input: a byte that picks the topic and the
// service's answer, the payload up to a NUL, and the bytes the service serves.
#include "agent_env.h"

#include "publishSubscribe/job_status.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const topics[] = {"$aws/things/S1_BRANVIK/jobs/notify",
                                         "$aws/things/S1_BRANVIK/jobs/notify-next",
                                         "$aws/things/S1_BRANVIK/jobs/get/accepted",
                                         "$aws/things/S1_BRANVIK/jobs/j1/get/accepted"};
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    const std::string payload(input.text());
    const std::string served(input.rest());
    agenttest::FakeHttp& http = environment.http();
    http.status = (setting & 0x10) != 0 ? 403 : 200;
    http.result = (setting & 0x20) != 0 ? 28 : 0;
    http.contentLength = (setting & 0x40) != 0 ? -1 : agenttest::FakeHttp::useBodyLength;
    http.reply = [served](const http::Request&) { return std::vector<std::string>{served}; };

    auto state = std::make_unique<JobsEngineState>();
    jobsCallBackHandler(topics[setting % 4], payload);
    jobsEnginePass(*state);
    // A second message after the pass: the engine is idle again or still holds the first.
    jobsCallBackHandler(topics[(setting >> 2) % 4], payload);
    jobsEnginePass(*state);
    fuzz::emptyFolder(environment.path(updpaths::firmwareFolder));
    fuzz::emptyFolder(environment.path(updpaths::menuUpdatesFolder));
    fuzz::emptyFolder(environment.path(updpaths::handOffFolder));
    for (const char* file : {updpaths::firmwareStatusFile, updpaths::menuStatusFile, paths::zepuStatusFile})
        std::remove(environment.path(file).c_str());
    return 0;
}
