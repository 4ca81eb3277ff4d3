/*
 * Drives the jobs engine on the test's own thread: a payload goes to the message handler, one
 * engine pass works on it, and the publications, files, commands and pauses it left behind are
 * compared with the expected ones. The handler only keeps the payload and raises jobState; the
 * pass does the work and lowers the flag again, so a message must be delivered before the pass
 * that is to handle it. Flags, the recorder and the fake services are shared by everything inside
 * one test, so repeated jobs either remember how much was already sent or clear the record first.
 */
#include "job_test_support.h"

#include "publishSubscribe/job_download.h"


using namespace agenttest;

namespace {

const std::string url = "https://files.example/dl/new.cbr?X-Amz-Signature=SIG";
// The length is given because the text holds a zero byte: without it the string would end after
// the 9 characters of MENU-DATA. The literal has 16 characters, so the 17th byte is its own
// terminating zero, and 17 is also the size fileEntry announces.
const std::string menuBytes = std::string("MENU-DATA\0\x01\x02 end", 17);

// One element of a job document's files list. The size stays 17 whatever the fake service sends;
// the gateway module test completes with a body of 9 bytes, so the check value is what has to fit
// the bytes.
std::string fileEntry(const std::string& type, const std::string& name, const std::string& format,
                      const std::string& crc)
{
    return "{\"fileType\":\"" + type + "\",\"fileName\":\"" + name + "\",\"fileFormat\":\"" + format
           + "\",\"size\":17,\"url\":\"" + url + "\",\"crc\":\"" + crc + "\"}";
}

// Builds a job description as it arrives on a get/accepted topic. The file entries are joined with
// commas, and an empty vector gives an empty files array.
std::string description(const std::string& id, const std::string& type, const std::vector<std::string>& files)
{
    std::string list;
    for (const std::string& file : files)
        list += (list.empty() ? "" : ",") + file;
    return "{\"timestamp\":1,\"execution\":{\"jobId\":\"" + id + "\",\"status\":\"QUEUED\",\"jobDocument\":{\"jobType\":\""
           + type + "\",\"files\":[" + list + "]}}}";
}

// Each test starts with a new engine state, but the state lives through all passes of that test.
// Tests that run two jobs depend on this, since whatever the first job left in it is still there
// for the second.
class EngineTest : public JobTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it creates the folders, sets the topics and resets the
        // engine flags that the passes read.
        JobTest::SetUp();
        state = std::make_unique<JobsEngineState>();
    }

    void deliver(const std::string& topic, const std::string& payload) { jobsCallBackHandler(topic, payload); }
    // The description arrives and one pass of the engine works on it.
    void runJob(const std::string& payload)
    {
        // The topic carries the fixed id j, while the payload names the real job. The expected
        // update topics follow the payload: j7 in the description gives jobs/j7/update.
        deliver(jobTopic + "j/get/accepted", payload);
        jobsEnginePass(*state);
    }
    // The name is appended without a separator, so the folder constant has to end with a slash.
    std::string handOff(const char* name) const { return path(updpaths::handOffFolder) + name; }
    // Counts everything directly in the folder, so a result of 1 also shows that no partial or
    // temporary file was left next to the finished one.
    size_t entries(const char* folder) const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path(folder)), {}));
    }
    // Pauses are recorded by their length in milliseconds, so a test can pick out one kind of
    // pause by its exact value.
    size_t sleepsOf(long ms) const
    {
        return static_cast<size_t>(std::count(recorder().sleepsMs.begin(), recorder().sleepsMs.end(), ms));
    }
    std::vector<std::string> topics() const
    {
        std::vector<std::string> result;
        for (const Sent& message : sent())
            result.push_back(message.first);
        return result;
    }

    std::unique_ptr<JobsEngineState> state;
};

// A message is taken for its topic and its top-level keys. A notify topic is enough by itself,
// even with an empty object, whereas the words queuedJobs and execution inside a value do not
// count, and notify-next is not treated as notify.
TEST_F(EngineTest, HandlerTakesJobKeysAndNotificationsOnly)
{
    struct Case {
        std::string topic;
        std::string payload;
        bool taken;
        bool notification;
    };
    const std::vector<Case> cases = {
        {jobTopic + "notify", "{}", true, true},
        {jobTopic + "notify-next", "{}", false, false},
        {jobTopic + "get/accepted", "{\"queuedJobs\":[{\"jobId\":\"q\"}]}", true, false},
        {jobTopic + "get/accepted", "{\"inProgressJobs\":[]}", true, false},
        {jobTopic + "j/get/accepted", "{\"execution\":{}}", true, false},
        {jobTopic + "get/accepted", "{\"x\":\"queuedJobs execution\"}", false, false},
        {jobTopic + "get", "{\"clientToken\":\"S1_BRANVIK\"}", false, false},
    };
    for (const Case& c : cases) {
        // A taken message leaves jobState at 1, and the handler refuses further messages while it
        // is set, so each case needs a fresh start.
        resetJobsEngineForTests();
        deliver(c.topic, c.payload);
        EXPECT_EQ(jobState.load(), c.taken ? 1 : 0) << c.topic << " " << c.payload;
        EXPECT_EQ(runJobstatus.load(), c.notification ? 1 : 0) << c.topic;
    }
    resetJobsEngineForTests();
    // While one message waits for its pass, a second one is dropped: the first payload stays as it
    // was, and the notification does not even raise runJobstatus.
    deliver(jobTopic + "get/accepted", "{\"queuedJobs\":[]}");
    testing::internal::CaptureStdout();
    deliver(jobTopic + "notify", "{\"other\":1}");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("jobState is already active"), std::string::npos);
    EXPECT_EQ(jobPayload(), "{\"queuedJobs\":[]}");
    EXPECT_EQ(runJobstatus.load(), 0);

    resetJobsEngineForTests();
    // A payload longer than the buffer is still taken, but cut to one character less than the
    // buffer size, which leaves room for the terminator.
    deliver(jobTopic + "j/get/accepted", "{\"execution\":\"" + std::string(200000, 'x') + "\"}");
    EXPECT_EQ(jobPayload().size(), rxJobBufferSize - 1);
}

TEST_F(EngineTest, NotificationBringsOnePendingJobsRequest)
{
    deliver(jobTopic + "notify", "{}");
    jobsEnginePass(*state);
    // The comparison covers all publications, so it also shows that a request goes out once,
    // without the second copy that job statuses get on the topic without the dollar sign.
    EXPECT_EQ(sent(), (std::vector<Sent>{{jobTopic + "get", "{\"clientToken\":\"S1_BRANVIK\"}"}}));
    EXPECT_EQ(jobState.load() + runJobstatus.load(), 0);
    recorder().sleepsMs.clear();
    jobsEnginePass(*state); // an idle pass: 5 s, 1 s, no request
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{5000, 1000}));

    // Two conditions hold a request back, tested one at a time: a download in progress while
    // connected, then a lost connection with no download. The count stays at the one request sent
    // earlier.
    fileDownloadState = 1;
    pubGetJobStatus();
    fileDownloadState = 0;
    connectionStatus = AWS_DISCONNECTED;
    pubGetJobStatus();
    EXPECT_EQ(sent().size(), 1u);
}

// The pause hook steers the loop, because CheckJobsMessage returns only when threadExit is set.
// The first hourly pause cuts the connection and the second sets the stop, so two calls are logged
// but just the first one publishes.
TEST_F(EngineTest, HourlyCheckAsksEachHourWhileConnectedAndEndsAtTheStop)
{
    int pauses = 0;
    recorder().onSleep = [&](long ms) {
        if (ms != 3600000)
            return; // the publication's own pause
        if (++pauses == 1)
            connectionStatus = AWS_DISCONNECTED; // the next hour finds no connection
        else
            threadExit = 1;
    };
    testing::internal::CaptureStdout();
    CheckJobsMessage();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sent(), (std::vector<Sent>{{jobTopic + "get", "{\"clientToken\":\"S1_BRANVIK\"}"}}));
    EXPECT_EQ(std::count(recorder().sleepsMs.begin(), recorder().sleepsMs.end(), 3600000), 2);
    size_t called = 0;
    for (size_t at = log.find("pubGetJobStatus called"); at != std::string::npos;
         at = log.find("pubGetJobStatus called", at + 1))
        ++called;
    EXPECT_EQ(called, 2u);
}

// An in-progress job that matches the recorded menu job is already waiting for the controller, so
// the engine goes on to the first queued job, or asks for nothing if none is queued. An
// in-progress job that is not the recorded one is asked for again.
TEST_F(EngineTest, PendingListsLeadToTheRightDetailsRequest)
{
    struct Case {
        std::string recordedMenuJob;
        std::string payload;
        std::vector<std::string> topics;
    };
    const std::vector<Case> cases = {
        {"j1,MENU", R"({"inProgressJobs":[{"jobId":"j1"}],"queuedJobs":[{"jobId":"q1"},{"jobId":"q2"}]})",
         {jobTopic + "q1/get"}},
        {"j1,MENU", R"({"inProgressJobs":[{"jobId":"j1"}],"queuedJobs":[]})", {}},
        {"j-10,MENU", R"({"inProgressJobs":[{"jobId":"j-1"}],"queuedJobs":[]})", {jobTopic + "j-1/get"}},
        {",MENU", R"({"inProgressJobs":[{"status":"IN_PROGRESS"}],"queuedJobs":[]})", {jobTopic + "/get"}},
        {"", R"({"inProgressJobs":[],"queuedJobs":[{"jobId":"q3"}]})", {jobTopic + "q3/get"}},
        {"", R"({"inProgressJobs":[],"queuedJobs":[]})", {}},
    };
    for (const Case& c : cases) {
        // Publications pile up over the cases, so each case looks only at those after this count.
        size_t before = sent().size();
        std::filesystem::remove(path(updpaths::menuStatusFile));
        if (!c.recordedMenuJob.empty())
            writeFile(path(updpaths::menuStatusFile), c.recordedMenuJob);
        deliver(jobTopic + "get/accepted", c.payload);
        jobsEnginePass(*state);
        std::vector<std::string> got;
        for (size_t index = before; index < sent().size(); ++index) {
            got.push_back(sent()[index].first);
            EXPECT_EQ(sent()[index].second, "{\"clientToken\":\"S1_BRANVIK\"}");
        }
        EXPECT_EQ(got, c.topics) << c.payload;
        EXPECT_EQ(jobState.load(), 0);
    }
}

// A description without files fails at 20 before any IN_PROGRESS is sent, and the type in the
// status is empty if the document names none. A document with an upload address instead takes the
// type from log_type.
TEST_F(EngineTest, DescriptionsWithoutFilesFailAtTwentyAndUploadJobsAreHandedOn)
{
    const std::string early = "$aws/things/S1_BRANVIK/jobs/j1/update";
    runJob(R"({"execution":{"jobId":"j1"}})");
    runJob(R"({"execution":{"jobId":"j1","jobDocument":{"jobType":"MENU","files":[]}}})");
    EXPECT_EQ(statuses(), (std::vector<Sent>{{early, status("FAILED", "20", "")}, {early, status("FAILED", "20", "MENU")}}));
    size_t before = sent().size();
    testing::internal::CaptureStdout();
    runJob(R"({"execution":{"jobId":"u1","jobDocument":{"apiendpoint":"https://api.example/u","accesstoken":"TOKEN-9F3A","log_type":"LOGS"}}})");
    std::string log = testing::internal::GetCapturedStdout();
    // The upload runs to its end on the engine's thread (no answer from the user interface here),
    // then the engine asks for the pending jobs.
    const std::string upload = "$aws/things/S1_BRANVIK/jobs/u1/update";
    EXPECT_EQ(statuses(before), (std::vector<Sent>{{upload, status("IN_PROGRESS", "20", "LOGS")},
                                                   {upload, status("IN_PROGRESS", "50", "LOGS")},
                                                   {upload, status("FAILED", "100", "LOGS")}}));
    // Three statuses, each published twice, make 6 messages, and the request for the pending jobs
    // is the seventh.
    EXPECT_EQ(sent().size(), before + 7);
    EXPECT_EQ(sent().back().first, jobTopic + "get");
    EXPECT_EQ(jobState.load(), 0);
    EXPECT_NE(log.find("file request activated"), std::string::npos);
    // The engine logs the received payload with the token's value replaced by three asterisks, so
    // the token's text must not turn up anywhere in the output.
    EXPECT_EQ(log.find("TOKEN-9F3A"), std::string::npos);
    EXPECT_NE(log.find("\"accesstoken\":\"***\""), std::string::npos);
}

// Follows a menu job to its end in two stages. The download ends at 50 percent, still IN_PROGRESS,
// with the job id recorded in the status file; SUCCEEDED at 100 comes only after the controller
// has reported, and then the record is removed.
TEST_F(EngineTest, MenuJobIsDownloadedCheckedRecordedAndAnnounced)
{
    serve(menuBytes);
    runJob(description("j7", "MENU", {fileEntry("menu", "new.cbr", "cbr", md5Hex(menuBytes))}));
    const std::string topic = jobTopic + "j7/update";
    EXPECT_EQ(statuses(), (std::vector<Sent>{{topic, status("IN_PROGRESS", "10", "MENU")},
                                             {topic, status("IN_PROGRESS", "50", "MENU")}}));
    EXPECT_EQ(sent().back(), Sent(jobTopic + "get", "{\"clientToken\":\"S1_BRANVIK\"}"));
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, url);
    EXPECT_EQ(http.requests[0].timeoutSeconds, 900);
    // The file arrives as new.cbr but is handed over as MENU.cbr, the name the announced path
    // carries.
    EXPECT_EQ(readFile(handOff("MENU.cbr")), menuBytes);
    EXPECT_EQ(entries(updpaths::handOffFolder), 1u);
    EXPECT_EQ(readFile(path(updpaths::menuStatusFile)), "j7,MENU");
    ASSERT_EQ(recorder().commands.size(), 1u);
    // The two time values change from run to run, so each run of digits is compared as a single N.
    // The path has no digits and is compared literally.
    EXPECT_EQ(digitsAsN(recorder().commands[0]),
              "{\n \"event\": \"UpdateAvailable\",\n \"timestamp\": N,\n \"subSystemId\": \"NULL\",\n"
              " \"noEarlierThan\": \"N\",\n \"path\": \"/opt/pellor/can_app/fileUploadDownload/MENU.cbr\"\n}");
    EXPECT_EQ(sleepsOf(10), 1u); // one piece, one pause
    EXPECT_EQ(fileDownloadState.load() + jobState.load(), 0);
    EXPECT_EQ(state->keptStatusTopic, topic);

    // The controller's report closes it at the next pass.
    size_t before = sent().size();
    char name[50];
    // Status 0 in the controller's report means success. The report is matched here, but the
    // closing status is sent by the next engine pass, so the pass must follow.
    matchCanAndAwsEvents(R"({"event":"fileDownload","type":"menu","fileType":"MENU","status":0})", name, sizeof name);
    jobsEnginePass(*state);
    EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("SUCCEEDED", "100", "MENU")}}));
    EXPECT_FALSE(std::filesystem::exists(path(updpaths::menuStatusFile)));
}

// The text has the form of an md5sum line, the digest followed by two spaces and the file name.
// This small file needs one read, hence a single pause of 1000 ms.
TEST_F(EngineTest, CheckTextIsTheToolsLastLineAfterAPausePerRead)
{
    writeFile(root + "/f.bin", menuBytes);
    char text[256] = "old";
    recorder().sleepsMs.clear();
    calculateCheckSum((root + "/f.bin").c_str(), text);
    EXPECT_EQ(std::string(text), md5Hex(menuBytes) + "  " + root + "/f.bin");
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000}));
    EXPECT_TRUE(checkSumMatches(text, md5Hex(menuBytes).c_str()));
    // md5sum puts a backslash before the digest when it had to escape the file name, so a leading
    // backslash is skipped in the comparison.
    EXPECT_TRUE(checkSumMatches(("\\" + md5Hex(menuBytes) + "  a\\nb").c_str(), md5Hex(menuBytes).c_str()));
    // A digest alone, with no file name after it, is not accepted as a line of the tool.
    EXPECT_FALSE(checkSumMatches(md5Hex(menuBytes).c_str(), md5Hex(menuBytes).c_str()));
    // If the file cannot be read the text is emptied, so the digest of the previous file cannot be
    // mistaken for this one's.
    calculateCheckSum((root + "/missing").c_str(), text);
    EXPECT_STREQ(text, "");
}

// The value must be the complete lower-case digest. A first part of 31 characters, 33 characters,
// and the last 28, which do occur inside the tool's line, all fail. Each wrong file brings two
// failures: at 10 for the file and at 50 for the whole job.
TEST_F(EngineTest, WrongOrMissingCheckValueFailsAtTenAndFifty)
{
    std::string right = md5Hex(menuBytes);
    std::string upper = right;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& crc : {std::string(32, '0'), upper, std::string(""), right.substr(0, 31), right + "0",
                                   right.substr(4)}) {
        size_t before = sent().size();
        recorder().commands.clear();
        serve(menuBytes);
        runJob(description("j8", "MENU", {fileEntry("menu", "new.cbr", "cbr", crc)}));
        const std::string topic = jobTopic + "j8/update";
        EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("IN_PROGRESS", "10", "MENU")},
                                                       {topic, status("FAILED", "10", "MENU")},
                                                       {topic, status("FAILED", "50", "MENU")}}))
            << crc;
        // A download that fails its check is deleted, not recorded as a job and not announced to
        // the controller.
        EXPECT_EQ(entries(updpaths::handOffFolder), 0u);
        EXPECT_FALSE(std::filesystem::exists(path(updpaths::menuStatusFile)));
        EXPECT_TRUE(recorder().commands.empty());
    }
}

// The check values are right here, so it is the kind or the name that stops the file. Because
// nothing is fetched, the failure at 10 is absent and only the job's own failure at 50 follows.
TEST_F(EngineTest, FilesOfNoKindOrWithoutAPlainNameAreNotFetched)
{
    writeFile(handOff("keep.txt"), "canbridge's");
    const std::vector<std::pair<std::string, std::string>> entriesTable = {
        {"abc", "new.cbr"}, {"menu", ""}, {"menu", "."}, {"menu", ".."}, {"menu", "../x.cbr"}, {"menu", "a/b.cbr"}};
    for (const auto& [type, name] : entriesTable) {
        size_t before = sent().size();
        serve(menuBytes);
        runJob(description("j9", "MENU", {fileEntry(type, name, "cbr", md5Hex(menuBytes))}));
        const std::string topic = jobTopic + "j9/update";
        EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("IN_PROGRESS", "10", "MENU")},
                                                       {topic, status("FAILED", "50", "MENU")}}))
            << type << " " << name;
    }
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(readFile(handOff("keep.txt")), "canbridge's");
    // Joined to the hand-off folder, ../x.cbr would end up one level higher, at this path.
    EXPECT_FALSE(std::filesystem::exists(path("/opt/pellor/can_app/x.cbr")));
}

// The older job is failed before the new download starts, so its status stands between the two of
// the new job. The download then fails for want of a length, and since only a successful one
// replaces the record, the file still names the old job.
TEST_F(EngineTest, OlderRecordedJobOfTheKindIsFailedAndALengthIsRequired)
{
    writeFile(path(updpaths::menuStatusFile), "old,MENU");
    serve(menuBytes);
    http.contentLength = -1; // the server announced no length
    runJob(description("j10", "MENU", {fileEntry("menu", "MENU.cbr", "cbr", md5Hex(menuBytes))}));
    const std::string topic = jobTopic + "j10/update";
    EXPECT_EQ(statuses(), (std::vector<Sent>{{topic, status("IN_PROGRESS", "10", "MENU")},
                                             {jobTopic + "old/update", status("FAILED", "50", "MENU")},
                                             {topic, status("FAILED", "50", "MENU")}}));
    EXPECT_EQ(entries(updpaths::handOffFolder), 0u);
    EXPECT_EQ(readFile(path(updpaths::menuStatusFile)), "old,MENU");
}

// For each kind the status file of that kind decides which older job is failed. A second record
// under another kind has to be left alone, which the exact list of three statuses shows.
TEST_F(EngineTest, EachKindClosesTheOlderJobOfItsOwnStatusFile)
{
    standIn(updpaths::zepuInstaller);
    struct Case {
        const char* statusFile;
        const char* fileType;
        const char* jobType;
        const char* log;
    };
    const Case cases[] = {
        {updpaths::firmwareStatusFile, "uiupdate", "CONTROLLER_SW",
         "Received new controller update ..send failed status existing jobid"},
        {paths::zepuStatusFile, "zepuupdate", "CONNECTIVITY_SW", "Received new zepuupdate ..send failed status existing jobid"},
        {updpaths::menuStatusFile, "menu", "MENU", "Received new Menu update ..send failed status existing jobid"},
    };
    for (const Case& c : cases) {
        for (const char* file : {updpaths::firmwareStatusFile, updpaths::menuStatusFile, paths::zepuStatusFile})
            std::filesystem::remove(path(file));
        // Another kind's recorded job is no older job of this one.
        writeFile(path(std::strcmp(c.statusFile, updpaths::menuStatusFile) == 0 ? updpaths::firmwareStatusFile
                                                                                : updpaths::menuStatusFile),
                  "other,X");
        writeFile(path(c.statusFile), std::string("old,") + c.jobType);
        size_t before = sent().size();
        serve(menuBytes);
        testing::internal::CaptureStdout();
        runJob(description("new", c.jobType, {fileEntry(c.fileType, "f.zip", "zip", md5Hex(menuBytes))}));
        std::string log = testing::internal::GetCapturedStdout();
        const std::string topic = jobTopic + "new/update";
        EXPECT_EQ(statuses(before), (std::vector<Sent>{{topic, status("IN_PROGRESS", "10", c.jobType)},
                                                       {jobTopic + "old/update", status("FAILED", "50", c.jobType)},
                                                       {topic, status("IN_PROGRESS", "50", c.jobType)}}))
            << c.fileType;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.fileType;
        EXPECT_EQ(readFile(path(c.statusFile)), std::string("new,") + c.jobType) << c.fileType;
    }
}

TEST_F(EngineTest, MenuJobAfterAGatewayModuleJobRunsTheMenuHandOff)
{
    std::string args = standIn(updpaths::zepuInstaller);
    serve(menuBytes);
    runJob(description("z1", "CONNECTIVITY_SW", {fileEntry("zepuupdate", "gw.tar.gz", "tar.gz", md5Hex(menuBytes))}));
    EXPECT_EQ(readFile(args), "\n");
    EXPECT_TRUE(recorder().commands.empty());
    runJob(description("m1", "MENU", {fileEntry("menu", "new.cbr", "cbr", md5Hex(menuBytes))}));
    EXPECT_EQ(readFile(args), "\n"); // the installer ran once, for the gateway module only
    ASSERT_EQ(recorder().commands.size(), 1u);
    EXPECT_NE(recorder().commands[0].find("\"event\": \"UpdateAvailable\""), std::string::npos);
    EXPECT_EQ(state->keptStatusTopic, jobTopic + "m1/update");
}

// Both files have the right check value and both become MENU.cbr, so the second replaces the
// first. The reply counts its calls to send a different body for each request.
TEST_F(EngineTest, OnlyTheLastOfSeveralFilesRemainsAndDecides)
{
    std::string first = "first-file";
    std::string second = menuBytes;
    int calls = 0;
    http.reply = [&](const http::Request&) { return std::vector<std::string>{++calls == 1 ? first : second}; };
    runJob(description("j11", "MENU", {fileEntry("menu", "a.cbr", "cbr", md5Hex(first)),
                                       fileEntry("menu", "b.cbr", "cbr", md5Hex(second))}));
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(entries(updpaths::handOffFolder), 1u);
    EXPECT_EQ(readFile(handOff("MENU.cbr")), second);
    EXPECT_EQ(statuses().back().second, status("IN_PROGRESS", "50", "MENU"));
}

TEST_F(EngineTest, AtMostFortyFilesAndALongNameIsCutToThePathLimit)
{
    // The kind abc is not fetched, so the 41 entries test the limit of the table alone, without
    // any download.
    std::vector<std::string> files(41, fileEntry("abc", "x", "cbr", ""));
    runJob(description("j12", "MENU", files));
    EXPECT_EQ(state->rxJobsInfo.fileCount, 40);

    std::string longName = std::string(300, 'n') + ".cbr";
    serve(menuBytes);
    runJob(description("j13", "MENU", {fileEntry("menu", longName, "bin", md5Hex(menuBytes))}));
    std::string cut = std::string(updpaths::handOffFolder) + longName;
    // The limit of 255 characters applies to the device path, without the test's private root. The
    // cut falls within the run of n, so the .cbr at the end is lost.
    cut.resize(255);
    EXPECT_EQ(readFile(path(cut.c_str())), menuBytes);
    EXPECT_EQ(entries(updpaths::handOffFolder), 1u);
    // Not renamed (the format names no cbr): the text names the file as it lies.
    ASSERT_EQ(recorder().commands.size(), 1u);
    EXPECT_NE(recorder().commands[0].find("\"path\": \"" + cut + "\""), std::string::npos);
}

TEST_F(EngineTest, GatewayModuleRunsTheInstallerWithoutAnOldResult)
{
    std::string args = standIn(updpaths::zepuInstaller);
    writeFile(path(updpaths::zepuUpdateStatus), "ZEPU Upgrade Success");
    writeFile(path(updpaths::zepuFolder) + "old.tar.gz", "old");
    writeFile(path(updpaths::zepuFolder) + "notes.txt", "kept");
    std::string package = "tar-bytes";
    serve(package);
    testing::internal::CaptureStdout();
    runJob(description("z1", "CONNECTIVITY_SW", {fileEntry("zepuupdate", "gw.bin", "tar.gz", md5Hex(package))}));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path(updpaths::zepuFolder) + "zepu.tar.gz"), package);
    EXPECT_FALSE(std::filesystem::exists(path(updpaths::zepuFolder) + "old.tar.gz"));
    EXPECT_EQ(readFile(path(updpaths::zepuFolder) + "notes.txt"), "kept");
    EXPECT_EQ(readFile(path(paths::zepuStatusFile)), "z1,CONNECTIVITY_SW");
    EXPECT_EQ(readFile(args), "\n");
    EXPECT_NE(log.find("updateStatus file not found "), std::string::npos);
    EXPECT_NE(log.find("zepu update failed ....."), std::string::npos);
    EXPECT_EQ(sleepsOf(5000), 1u);

    // An installer that reports success.
    standIn(updpaths::zepuInstaller, "echo 'ZEPU Upgrade Success' > '" + path(updpaths::zepuUpdateStatus) + "'\n");
    EXPECT_EQ(doSoftwareUpgrade(), 1);
}

// The 10 ms pause follows each downloaded piece, so the stop arrives in the middle of the job.
// Neither success nor failure is reported: the job stays at IN_PROGRESS 10 and is not recorded.
TEST_F(EngineTest, StopRequestEndsTheDownloadWithoutAVerdict)
{
    serve(menuBytes);
    recorder().onSleep = [](long ms) {
        if (ms == 10)
            threadExit = 1;
    };
    runJob(description("j14", "MENU", {fileEntry("menu", "new.cbr", "cbr", md5Hex(menuBytes))}));
    EXPECT_EQ(statuses(), (std::vector<Sent>{{jobTopic + "j14/update", status("IN_PROGRESS", "10", "MENU")}}));
    EXPECT_FALSE(std::filesystem::exists(path(updpaths::menuStatusFile)));
}

} // namespace
