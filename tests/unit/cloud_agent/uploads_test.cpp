/*
 * Follows upload jobs that reach the transfer, from the job message to the bytes sent by PUT. The
 * POST asks for an address, the user interface is asked for files, and the result is then taken
 * from the log or the recipe folder. The tests compare both requests, the content of the upload,
 * the statuses and the log output, and check that the folders are empty afterwards. Links and
 * left-over files in the folders show which entries are picked up.
 */
#include "upload_test_support.h"


using namespace agenttest;
namespace fs = std::filesystem;

namespace {

TEST_F(UploadsTest, LogsJobUploadsTheArchiveOfBothJournals)
{
    run(uploadJob("LOGS"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"SUCCEEDED", "100"}}, "LOGS"));
    // The POST comes first and the PUT second, and http.uploaded uses the same order, so index 1
    // below is the body of the PUT.
    ASSERT_EQ(http.requests.size(), 2u);
    const http::Request& post = http.requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, "https://api.test/presign");
    EXPECT_EQ(post.headers, (std::vector<std::string>{"Content-Type: application/json",
                                                      "devicetoken: DEVICE-TOKEN-SECRET",
                                                      "accesstoken: " + accessToken}));
    EXPECT_EQ(post.timeoutSeconds, 60);
    // Checked before the digits are masked, because digitsAsN would accept any number in place of
    // the serial number 123.
    EXPECT_EQ(post.body.rfind(R"({"serialNumber" : "123","timestamp" : ")", 0), 0u) << post.body;
    EXPECT_EQ(digitsAsN(post.body),
              R"({"serialNumber" : "N","timestamp" : "N","jobId" : "uN","mediaType":"LOGS","fileFormat":".tar.gz"})");
    EXPECT_EQ(recorder().commands,
              (std::vector<std::string>{R"({"event":"retrievefilereq","subSystemId":"NULL","fileType":"LOGS"})"}));

    const http::Request* sent = put();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->url, presigned);
    EXPECT_EQ(sent->timeoutSeconds, 5400);
    // The size announced for the transfer has to equal the bytes sent, or the receiver would get a
    // cut or incomplete file.
    EXPECT_EQ(sent->uploadSize, static_cast<int64_t>(http.uploaded[1].size()));
    EXPECT_EQ(archiveMembers(http.uploaded[1]),
              (std::vector<std::pair<std::string, std::string>>{{"123_IoTAgent.txt", agentJournal},
                                                                 {"123_IoTProxy.txt", proxyJournal}}));
    // One call per unit, agent before proxy, which is also the order of the members in the
    // archive.
    EXPECT_EQ(readFile(journalArgs), "-u org.korvex.IoTAgent.service\n-u org.korvex.IoTProxy.service\n");
    EXPECT_TRUE(names(logFolder).empty());
    EXPECT_NE(out.find("waiting for fileReqResp.."), std::string::npos);
    // The log shows the device path without the test root.
    EXPECT_NE(out.find("CMD: journalctl -u org.korvex.IoTAgent.service > /media/service/korvex/upload/log/123_IoTAgent.txt"),
              std::string::npos);
    EXPECT_NE(out.find("CMD: /media/service/korvex/upload/log/123_log.tar.gz"), std::string::npos);
    EXPECT_NE(out.find("File Upload satus [200]"), std::string::npos);
    EXPECT_NE(out.find("file uploaded successfully.."), std::string::npos);
    EXPECT_NE(err.find("*** We read " + std::to_string(http.uploaded[1].size()) + " bytes from file\n"), std::string::npos);
    // Looks for the start of the token too, so a shortened token in the log is also found.
    EXPECT_EQ(out.find("ACCESS-TOKEN"), std::string::npos);
    expectNoSecrets();
}

TEST_F(UploadsTest, LogArchiveTakesLeftOversButNoPlantedLinks)
{
    // A file an earlier timed-out job left, a link planted at a dump's name and one more link.
    std::string outside = root + "/outside.txt";
    writeFile(outside, "not to be read or overwritten");
    writeFile(logFolder + "/older.txt", "left from before");
    // Has the very name that the agent's dump will use. The dump must replace the link, as writing
    // through it would overwrite the outside file.
    fs::create_symlink(outside, logFolder + "/123_IoTAgent.txt");
    fs::create_symlink(outside, logFolder + "/link.txt");
    run(uploadJob("LOGS"));
    // at() throws when there was no upload, so the test fails here with an error and not with an
    // invalid access.
    std::vector<std::pair<std::string, std::string>> members = archiveMembers(http.uploaded.at(1));
    // The position of the left-over file depends on the directory order, so the members are sorted
    // before they are compared.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{{"123_IoTAgent.txt", agentJournal},
                                                                          {"123_IoTProxy.txt", proxyJournal},
                                                                          {"older.txt", "left from before"}}));
    EXPECT_EQ(readFile(outside), "not to be read or overwritten");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(names(logFolder).empty());
}

TEST_F(UploadsTest, RecipeJobsSendTheLastRegularFileOfTheListing)
{
    writeFile(recipeFolder + "/first.zip", "FIRST");
    // The length 12 is given explicitly because of the zero byte: 6 letters, the zero and 5
    // letters. Code that treated the file as a C string would send only "SECOND".
    writeFile(recipeFolder + "/second.zip", std::string("SECOND\0bytes", 12));
    // Named so that it sorts last, but it is a link and must not be chosen.
    fs::create_symlink(root + "/journalctl.args", recipeFolder + "/zlink.zip");
    std::string last;
    // The job takes the last regular file in directory order, which is not defined by name. The
    // test therefore walks the same folder before the run to learn whether first.zip or second.zip
    // is expected.
    for (const fs::directory_entry& entry : fs::directory_iterator(recipeFolder)) {
        // symlink_status looks at the entry itself, so a link to a regular file is not counted as
        // one.
        if (fs::is_regular_file(entry.symlink_status()))
            last = entry.path().filename().string();
    }
    run(uploadJob("CookBook"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"SUCCEEDED", "100"}}, "RECIPE"));
    EXPECT_NE(http.requests.at(0).body.find(R"("mediaType":"CookBook","fileFormat":".zip"})"), std::string::npos);
    EXPECT_EQ(http.uploaded.at(1), last == "first.zip" ? "FIRST" : std::string("SECOND\0bytes", 12));
    EXPECT_NE(out.find("CMD: /media/service/korvex/upload/recipe/" + last), std::string::npos);
    EXPECT_TRUE(names(recipeFolder).empty());
    EXPECT_FALSE(fs::exists(journalArgs)) << "a recipe job dumps no journal";

    // Settings is a recipe upload too; an empty folder leaves the serial number as the name.
    http.requests.clear();
    http.uploaded.clear();
    size_t from = client.published().size();
    // The folder was emptied by the first job, so there is no file to pick. The name falls back to
    // the serial number 123, that path does not exist, and the job fails after the POST.
    run(uploadJob("Settings_v2", "u2"));
    // Settings_v2 is reported under the type RECIPE, just like CookBook.
    EXPECT_EQ(statuses(from), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"FAILED", "100"}}, "RECIPE", "u2"));
    EXPECT_EQ(http.requests.size(), 1u) << "no PUT";
    EXPECT_NE(out.find("Going to upload  [/media/service/korvex/upload/recipe/123] file to S3"), std::string::npos);
    EXPECT_NE(out.find("file not found.."), std::string::npos);
}

} // namespace
