/*
 * Runs upload jobs that cannot succeed and checks how far they get: which statuses are published,
 * whether a PUT is sent and whether the upload folders are emptied. Each test changes one
 * condition of the working fixture, such as the user interface's answer, the HTTP result, the
 * serial number or the stop flag, and then runs a whole job. Where several jobs run in one test,
 * the count of published messages is taken first so that only the new statuses are compared.
 */
#include "upload_test_support.h"

using namespace agenttest;

namespace {

TEST_F(UploadsTest, NoAnswerFromTheUserInterfaceEndsAfterThirtyPauses)
{
    // Removes the fixture's hook that answers during the first pause, so the wait runs to its
    // limit.
    recorder().onSleep = nullptr;
    writeFile(logFolder + "/kept.txt", "kept");
    run(uploadJob("LOGS"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"FAILED", "100"}}, "LOGS"));
    EXPECT_EQ(put(), nullptr);
    EXPECT_EQ(std::count(recorder().sleepsMs.begin(), recorder().sleepsMs.end(), 2000), 30);
    size_t waits = 0;
    for (size_t at = out.find("waiting for fileReqResp.."); at != std::string::npos;
         at = out.find("waiting for fileReqResp..", at + 1))
        ++waits;
    // The message is printed before the limit is checked: 31 rounds print it, but the last one
    // ends the wait without a pause, which leaves 30 pauses of 2000 ms.
    EXPECT_EQ(waits, 31u);
    EXPECT_NE(out.find("Max Count reached: 31 No response from UI"), std::string::npos);
    EXPECT_NE(out.find("File Upload satus [0]"), std::string::npos);
    EXPECT_EQ(names(logFolder), std::vector<std::string>{"kept.txt"}) << "a timed-out wait leaves the folders";
}

TEST_F(UploadsTest, AnAnswerToAnEarlierRequestDoesNotCount)
{
    recorder().onSleep = nullptr;
    // The flag is already set before the job starts. The job has to clear it when it sends its own
    // request, or the wait would end at once on the old answer.
    fileReqResp = 1;
    run(uploadJob("LOGS"));
    EXPECT_NE(out.find("Max Count reached: 31 No response from UI"), std::string::npos);
    EXPECT_EQ(put(), nullptr);
}

TEST_F(UploadsTest, RefusedOrFailedPutsFailTheJobAndEmptyTheFolders)
{
    writeFile(recipeFolder + "/book.zip", "BOOK");
    // The POST still succeeds with a usable address; only the PUT is answered with 403.
    presignReply(R"({"body":{"presignedUrl":")" + presigned + R"("}})", 403);
    run(uploadJob("CookBook"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"FAILED", "100"}}, "RECIPE"));
    EXPECT_NE(out.find("response_code : [403]"), std::string::npos);
    // A failed upload empties the folder too, so the file is not kept for another attempt.
    EXPECT_TRUE(names(recipeFolder).empty());

    writeFile(recipeFolder + "/book.zip", "BOOK");
    writeFile(logFolder + "/old.txt", "old");
    http.result = 7; // the library's "couldn't connect", for both requests
    size_t from = client.published().size();
    run(uploadJob("CookBook", "u2"));
    EXPECT_EQ(statuses(from), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"FAILED", "100"}}, "RECIPE", "u2"));
    EXPECT_NE(out.find("curl_easy_perform: 7"), std::string::npos);
    EXPECT_NE(err.find("curl_easy_perform() failed: scripted failure\n"), std::string::npos);
    EXPECT_TRUE(names(recipeFolder).empty());
    // The log folder is emptied as well, although this was a recipe job.
    EXPECT_TRUE(names(logFolder).empty());
    expectNoSecrets();
}

TEST_F(UploadsTest, APresignWithoutAddressNeverSendsToAnEarlierOne)
{
    writeFile(recipeFolder + "/book.zip", "BOOK");
    // This successful run leaves a valid address in the global FileUploadUrl, which the jobs below
    // must not reuse.
    run(uploadJob("CookBook"));
    ASSERT_NE(put(), nullptr);
    EXPECT_EQ(put()->url, presigned);

    struct Case {
        const char* name;
        // Each string reaches the write callback as a separate piece. An address that is split
        // over two pieces is not put together and counts as missing.
        std::vector<std::string> pieces;
    } cases[] = {
        {"error page", {"<html>404 Not Found</html>"}},
        {"no body key", {R"({"presignedUrl":"https://s3.test/x"})"}},
        {"address split over two pieces", {R"({"body":{"presignedUrl":"https://s3.test/)", R"(x"}})"}},
        {"a piece over 8192 bytes", {R"({"body":{"presignedUrl":"https://s3.test/x"}})" + std::string(8200, ' ')}},
    };
    for (const Case& c : cases) {
        writeFile(recipeFolder + "/book.zip", "BOOK");
        http.requests.clear();
        http.uploaded.clear();
        // A local copy that the reply function captures by value, so the function does not depend
        // on the loop variable.
        std::vector<std::string> pieces = c.pieces;
        http.reply = [pieces](const http::Request& request) {
            return request.method == "POST" ? pieces : std::vector<std::string>{};
        };
        size_t from = client.published().size();
        run(uploadJob("CookBook", "u2"));
        ASSERT_NE(put(), nullptr) << c.name;
        // The PUT is still attempted, but with an empty address; the fake then returns an error as
        // the library would, and the job ends as FAILED.
        EXPECT_EQ(put()->url, "") << c.name;
        EXPECT_EQ(FileUploadUrl[0], '\0') << c.name;
        EXPECT_EQ(statuses(from).back().second, status("FAILED", "100", "RECIPE")) << c.name;
    }
    EXPECT_NE(out.find("Not enough memory to get filedownload"), std::string::npos);

    bool aborted = false;
    // 8193 bytes is one more than the limit. Returning 0 instead of the size offered makes the
    // library abort the transfer.
    EXPECT_EQ(writeFileUploadUrl(std::string(8193, ' ').c_str(), 1, 8193, &aborted), 0u);
    EXPECT_TRUE(aborted);
    std::string whole = R"({"body":{"presignedUrl":"https://s3.test/y"}})";
    // The flag is still true from the call before, yet a complete piece is accepted and its
    // address stored.
    EXPECT_EQ(writeFileUploadUrl(whole.c_str(), 1, whole.size(), &aborted), whole.size());
    EXPECT_STREQ(FileUploadUrl, "https://s3.test/y");
}

TEST_F(UploadsTest, JobsThatCannotBeRunReportWhatTheyCan)
{
    // A log_type of no known kind: failed at once, nothing asked or sent.
    run(uploadJob("Pictures"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"FAILED", "100"}}, "RECIPE"));
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(recorder().commands.empty());

    // An execution over 1023 characters yields no values at all.
    size_t from = client.published().size();
    run(uploadJob("LOGS" + std::string(1100, 'x')));
    // With no values read, the job id in the topic is empty and the type is reported as RECIPE.
    EXPECT_EQ(statuses(from), expected({{"IN_PROGRESS", "20"}, {"FAILED", "100"}}, "RECIPE", ""));

    // A serial number that would name a file elsewhere: nothing written or read.
    std::strcpy(deviceConfigContent[slot::DeviceId], "../x");
    // The serial number becomes part of the dump's file name, so "../x" would lead out of the log
    // folder. The job fails before journalctl is run.
    from = client.published().size();
    run(uploadJob("LOGS", "u3"));
    EXPECT_EQ(statuses(from), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}, {"FAILED", "100"}}, "LOGS", "u3"));
    EXPECT_FALSE(fs::exists(journalArgs));
    EXPECT_TRUE(names(logFolder).empty());
    EXPECT_EQ(put(), nullptr);

    // No transfer handle for the POST: only the first status.
    std::strcpy(deviceConfigContent[slot::DeviceId], "123");
    http.result = http::noHandle;
    from = client.published().size();
    run(uploadJob("LOGS", "u4"));
    EXPECT_EQ(statuses(from), expected({{"IN_PROGRESS", "20"}}, "LOGS", "u4"));
    EXPECT_NE(out.find("couldn't init curl"), std::string::npos);
}

TEST_F(UploadsTest, AStopEndsTheJobWithoutAFinalStatus)
{
    // Only the 2000 ms pause of the wait for the user interface sets the stop flag, so the job is
    // stopped after its two progress statuses.
    recorder().onSleep = [](long period) {
        if (period == 2000)
            threadExit = 1;
    };
    run(uploadJob("LOGS"));
    EXPECT_EQ(statuses(), expected({{"IN_PROGRESS", "20"}, {"IN_PROGRESS", "50"}}, "LOGS"));
    // One pause shows that the flag is seen at the next round and the wait does not run on to its
    // limit.
    EXPECT_EQ(std::count(recorder().sleepsMs.begin(), recorder().sleepsMs.end(), 2000), 1);
    EXPECT_EQ(put(), nullptr);
}

} // namespace
