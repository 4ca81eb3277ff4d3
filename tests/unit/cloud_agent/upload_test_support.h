// Fixture of the upload tests: the jobs fixture with the serial number 123, the device token,
// the upload folders, a journalctl stand-in first on PATH and a user interface that answers
// during the first pause; the fake service answers the POST with a pre-signed address.
#pragma once

#include "job_test_support.h"

#include "publishSubscribe/provisioning.h"
#include "publishSubscribe/uploads.h"
#include "run_tool.h"

#include <algorithm>
#include <sys/stat.h>

namespace agenttest {

namespace fs = std::filesystem;

// The secrets are distinctive texts so that expectNoSecrets() can find them anywhere in the
// output.
inline const std::string presigned = "https://s3.test/bucket/u1.tar.gz?X-Amz-Signature=SIGNATURE-SECRET";
inline const std::string accessToken = "ACCESS-TOKEN-SECRET";
inline const std::string agentJournal = "agent journal line 1\nagent journal line 2\n";
inline const std::string proxyJournal = "proxy journal line\n";

// Builds the job message by joining strings without escaping, so the arguments must not contain
// quotes or backslashes.
inline std::string uploadJob(const std::string& logType, const std::string& jobId = "u1")
{
    return R"({"timestamp":1,"execution":{"jobId":")" + jobId + R"(","status":"QUEUED","jobDocument":{)"
           R"("apiendpoint":"https://api.test/presign","accesstoken":")" + accessToken + R"(","log_type":")"
           + logType + R"("}}})";
}

// By default a job succeeds here: the user interface answers, the POST returns an address and the
// PUT returns 200. A test overrides one of these, calls run() and then compares statuses(), put()
// and the captured output.
class UploadsTest : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        std::strcpy(deviceConfigContent[slot::DeviceId], "123");
        std::strcpy(deviceToken, "DEVICE-TOKEN-SECRET");
        // A global that outlives a test, so it is cleared here and again in TearDown.
        fileReqResp = 0;
        logFolder = path(uploadpaths::logFolder);
        recipeFolder = path(uploadpaths::recipeFolder);
        fs::create_directories(logFolder);
        fs::create_directories(recipeFolder);
        // A journalctl stand-in first on PATH: a known text per unit, its arguments recorded.
        journalArgs = root + "/journalctl.args";
        // The script selects its text by the second argument, because the call has the form "-u
        // unit". It appends its arguments to the record, so two calls leave two lines in the order
        // they were made.
        writeFile(root + "/bin/journalctl",
                  "#!/bin/sh\necho \"$*\" >> '" + journalArgs + "'\ncase \"$2\" in\n"
                  "org.korvex.IoTAgent.service) printf '" + agentJournal.substr(0, agentJournal.size() - 1)
                      + "\\n';;\norg.korvex.IoTProxy.service) printf '" + proxyJournal.substr(0, proxyJournal.size() - 1)
                      + "\\n';;\nesac\n");
        chmod((root + "/bin/journalctl").c_str(), 0755);
        // Kept for TearDown, since the environment belongs to the whole test process. A fallback
        // is needed because building a string from a null getenv result is undefined.
        savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (root + "/bin:" + savedPath).c_str(), 1);
        // The user interface answers during the first pause.
        recorder().onSleep = [](long) { fileReqResp = 1; };
        presignReply(R"({"body":{"presignedUrl":")" + presigned + R"("}})");
        // As the library does, no transfer to an empty address.
        http.resultFor = [this](const http::Request& request) { return request.url.empty() ? 3 : http.result; };
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        fileReqResp = 0;
        JobTest::TearDown();
    }

    // The POST answers with the text (in one piece), the PUT with the status.
    void presignReply(const std::string& text, long putStatus = 200)
    {
        // The status is set while the reply is produced, so one function serves both requests: 200
        // for the POST and the chosen status for the PUT.
        http.reply = [this, text, putStatus](const http::Request& request) {
            http.status = request.method == "PUT" ? putStatus : 200;
            return request.method == "POST" ? std::vector<std::string>{text} : std::vector<std::string>{};
        };
    }

    // Runs one job to its end with both output streams captured. out and err are overwritten, so
    // they hold the text of the latest run only.
    void run(const std::string& job)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        getPresignedUrlAndUpload(job.c_str());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    // Builds the complete list of topics and statuses, so comparing it with statuses() also
    // catches extra or reordered messages.
    std::vector<Sent> expected(std::initializer_list<std::pair<const char*, const char*>> steps, const char* type,
                               const std::string& jobId = "u1")
    {
        std::vector<Sent> result;
        for (const auto& [s, complete] : steps)
            result.emplace_back("$aws/things/S1_BRANVIK/jobs/" + jobId + "/update", status(s, complete, type));
        return result;
    }

    // Finds the first PUT, or gives null when nothing was uploaded. The pointer refers into
    // http.requests and is invalid once that list is cleared or grows.
    const http::Request* put() const
    {
        for (const http::Request& request : http.requests) {
            if (request.method == "PUT")
                return &request;
        }
        return nullptr;
    }

    std::vector<std::string> names(const std::string& folder) const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so sorting makes the comparison repeatable.
        std::sort(found.begin(), found.end());
        return found;
    }

    // The members of the uploaded archive, in order, and their contents.
    std::vector<std::pair<std::string, std::string>> archiveMembers(const std::string& bytes)
    {
        // Written to a file first because tar lists and unpacks it from there. Unpacking into a
        // separate folder keeps the upload folders unchanged for later checks.
        std::string file = root + "/uploaded.tar.gz";
        std::string into = root + "/unpacked";
        writeFile(file, bytes);
        fs::create_directories(into);
        std::string listing;
        EXPECT_EQ(runToolOutput({"tar", "-tzf", file.c_str()}, listing, 4096), 0);
        EXPECT_EQ(runTool({"tar", "-xzf", file.c_str(), "-C", into.c_str()}), 0);
        std::vector<std::pair<std::string, std::string>> members;
        std::istringstream lines(listing);
        // The order comes from the archive's listing and the content from the unpacked file of the
        // same name.
        for (std::string name; std::getline(lines, name);)
            members.emplace_back(name, readFile(into + "/" + name));
        return members;
    }

    void expectNoSecrets() const
    {
        // The signature is searched for on its own as well, because a log line could contain part
        // of the address without the whole of it.
        for (const std::string& secret : {presigned, std::string("SIGNATURE-SECRET"), accessToken,
                                          std::string(deviceToken)}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        }
    }

    std::string logFolder, recipeFolder, journalArgs, savedPath, out, err;
};

} // namespace agenttest
