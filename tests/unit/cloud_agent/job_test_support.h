// Fixture of the jobs tests: connected to a fake broker with the client id S1_BRANVIK, a fake
// HTTPS service, the update folders under the private root and stand-ins for the outside scripts.
#pragma once

#include "agent_test_support.h"
#include "fake_http.h"

#include "publishSubscribe/job_status.h"
#include "publishSubscribe/jobs_engine.h"
#include "publishSubscribe/update_flags.h"
#include "publishSubscribe/update_paths.h"

#include <openssl/evp.h>
#include <sys/stat.h>

namespace agenttest {

inline const std::string jobTopic = "$aws/things/S1_BRANVIK/jobs/";

inline std::string md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int index = 0; index < length; ++index) {
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        hex += pair;
    }
    return hex;
}

inline std::string status(const char* s, const char* complete, const char* type)
{
    return std::string("{\"status\":\"") + s + "\",\"statusDetails\":{\"complete\":\"" + complete + "\",\"type\":\""
           + type + "\"}}";
}

// The text with every run of digits written as "N" (for time stamps).
inline std::string digitsAsN(const std::string& text)
{
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        if (std::isdigit(static_cast<unsigned char>(text[index])) == 0) {
            out += text[index];
            continue;
        }
        out += 'N';
        while (index + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[index + 1])) != 0)
            ++index;
    }
    return out;
}

// A status as the broker saw it: on its topic and then on the copy without the first character.
using Sent = std::pair<std::string, std::string>;

class JobTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        openStoreAndSemaphore();
        setTopics();
        std::strcpy(AWS_IOT_MQTT_CLIENT_ID, "S1_BRANVIK");
        connectionStatus = AWS_CONNECTED;
        http::setTransport(&http);
        resetUpdateFlagsForTests();
        resetJobsEngineForTests();
        for (const char* folder : {updpaths::firmwareFolder, updpaths::menuUpdatesFolder, updpaths::handOffFolder,
                                   updpaths::certsFolder, updpaths::scriptFolder, updpaths::agentBinFolder,
                                   updpaths::canBinFolder, updpaths::initFolder, "/home/korvex/iotApp/script/"})
            std::filesystem::create_directories(path(folder));
    }
    void TearDown() override
    {
        // A job a test left running must not hold back the other tests' pending-jobs requests.
        resetJobsEngineForTests();
        resetUpdateFlagsForTests();
        http::setTransport(nullptr);
        AgentTest::TearDown();
    }

    // Every publication as (topic, payload).
    std::vector<Sent> sent() const
    {
        std::vector<Sent> result;
        for (const auto& message : client.published())
            result.emplace_back(message.topic, message.payload);
        return result;
    }
    // The job statuses only, each once (the copy on the topic without "$" checked and dropped).
    std::vector<Sent> statuses(size_t from = 0) const
    {
        std::vector<Sent> all = sent();
        std::vector<Sent> result;
        for (size_t index = from; index < all.size(); ++index) {
            if (all[index].second.rfind("{\"status\"", 0) != 0)
                continue;
            result.push_back(all[index]);
            EXPECT_LT(index + 1, all.size());
            if (index + 1 < all.size()) {
                EXPECT_EQ(all[index + 1].first, all[index].first.substr(1));
                EXPECT_EQ(all[index + 1].second, all[index].second);
            }
            ++index;
        }
        return result;
    }

    // A stand-in for an outside script: appends its arguments as one line to <name>.args.
    std::string standIn(const char* fixedPath, const std::string& extra = "")
    {
        std::string record = root + "/" + std::filesystem::path(fixedPath).filename().string() + ".args";
        writeFile(path(fixedPath), "#!/bin/sh\necho \"$*\" >> '" + record + "'\n" + extra);
        return record;
    }

    // The fake service answers every GET with the bytes.
    void serve(const std::string& bytes)
    {
        http.reply = [bytes](const http::Request&) { return std::vector<std::string>{bytes}; };
    }

    FakeHttp http;
};

} // namespace agenttest
