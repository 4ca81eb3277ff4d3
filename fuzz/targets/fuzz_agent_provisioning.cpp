// Provisioning replies: the bodies the provisioning service answers (certificate address,
// status, certificate set with the private key), in pieces, through the whole exchange, and
// the files the agent reads its addresses from. The input: a byte of settings, the provisioning
// address file up to a NUL, the endpoint file up to a NUL, then reply bodies separated by 0x01
// (one per request of the exchange), each given in pieces of a size from the settings byte.
#include "agent_env.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    fuzz::writeFile(environment.path(provpaths::rqsConfig), input.text());
    fuzz::writeFile(environment.path(provpaths::endpoint), input.text());
    std::vector<std::string> replies;
    while (!input.empty() && replies.size() < 8)
        replies.emplace_back(input.text('\x01'));
    std::strcpy(deviceConfigContent[slot::DeviceId], "S1");
    std::strcpy(deviceConfigContent[slot::BrandId], "BRANVIK");

    readUrl();
    readAWSEndPoint();
    agenttest::FakeHttp& http = environment.http();
    http.status = (setting & 0x80) != 0 ? 500 : 200;
    const size_t piece = 1 + (setting & 0x3F) * 97u;
    auto next = std::make_shared<size_t>(0);
    http.reply = [replies, piece, next](const http::Request&) {
        std::vector<std::string> pieces;
        if (*next >= replies.size())
            return pieces;
        const std::string& body = replies[(*next)++];
        for (size_t at = 0; at < body.size(); at += piece)
            pieces.push_back(body.substr(at, piece));
        return pieces;
    };
    certificateHandler(2);
    setCertificateStatus();

    // The reply handler on its own, with the whole input's last body.
    if (!replies.empty())
        handleReply(replies.back());
    for (const char* file : {provpaths::privateKey, provpaths::certificate, provpaths::rootCa, provpaths::publicKey})
        std::remove(environment.path(file).c_str());
    return 0;
}
