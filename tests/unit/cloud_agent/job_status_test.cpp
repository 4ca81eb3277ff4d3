/*
 * Follows the status of an update job from its text to its topic, and from the report of a result
 * back to the job it closes. Small files in the configuration directory record the id and type of
 * a running job. Download reports set update flags, and formAndSendMsgToCloud turns those flags
 * into final statuses, using the files to find the job. Reports from the user interface and the
 * gateway module's result file close jobs directly. Flags and files outlast a single call, so
 * tests reset them or depend on their order.
 */
#include "job_test_support.h"

#include "publishSubscribe/drain.h"
#include "publishSubscribe/publish_ack.h"

using namespace agenttest;

namespace {

class JobStatusTest : public JobTest {
protected:
    std::string config(const char* name) const { return path("/opt/pellor/can_app/config/") + name; }
    // Job records have the form "id,type", for example "42,MENU". Tests write them directly to act
    // as if a job had been started earlier.
    void record(const char* fixedPath, const std::string& content) { writeFile(path(fixedPath), content); }
};

TEST_F(JobStatusTest, StatusGoesToTheTopicAndItsCopyAndIsKeptWhenEitherFails)
{
    std::string text = status("IN_PROGRESS", "10", "MENU");
    EXPECT_EQ(jobStatusText("IN_PROGRESS", "10", "MENU"), text);
    EXPECT_EQ(jobAck(text.c_str(), "$aws/things/x/jobs/1/update"), 0);
    // The same text goes out twice, first to the given topic and then to a copy of it without the
    // leading "$".
    EXPECT_EQ(sent(), (std::vector<Sent>{{"$aws/things/x/jobs/1/update", text}, {"aws/things/x/jobs/1/update", text}}));
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);

    // The first publish succeeds and the copy fails with -13. That one failure decides the
    // outcome: its code is returned, the connection is marked as lost and the text is kept in the
    // table.
    client.scriptPublishResults({mqtt::SUCCESS, -13});
    EXPECT_EQ(jobAck(text.c_str(), "$aws/things/x/jobs/2/update"), -13);
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    // readDb returns the text through the buffer and leaves the topic in the global dbColumn2Data.
    // The kept topic still has its "$".
    char row[300] = {};
    EXPECT_GT(readDb(row, sizeof row, StoreTable::FT_JSON_TABLE), 0);
    EXPECT_EQ(std::string(row), text);
    EXPECT_EQ(std::string(dbColumn2Data), "$aws/things/x/jobs/2/update");
}

TEST_F(JobStatusTest, NoTopicSendsStoresAndClosesNothing)
{
    EXPECT_EQ(jobAck("", ""), -1);
    EXPECT_EQ(jobAck(status("FAILED", "50", "MENU").c_str(), ""), -1);
    EXPECT_EQ(jobAck("x", nullptr), -1);
    EXPECT_TRUE(sent().empty());
    // A missing topic says nothing about the connection, so unlike a failed publish it leaves the
    // state alone and stores no row.
    EXPECT_EQ(connectionStatus.load(), AWS_CONNECTED);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
    // A job type is text inside the status, never JSON of its own.
    EXPECT_EQ(jobStatusText("FAILED", "20", "a\"b"), status("FAILED", "20", "a\\\"b"));
}

TEST_F(JobStatusTest, StatusFilesByJobTypeAndTheRecordedId)
{
    // The type is matched by the text it contains, so "CONTROLLER_SW_X" counts as controller
    // software. "XMENU_CONTROLLER_SW" contains two known names, and the controller's must win.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"CONTROLLER_SW", "firmwareupdatestat.dat"}, {"CONTROLLER_SW_X", "firmwareupdatestat.dat"},
        {"MENU", "menuupdatestat.dat"},              {"XMENU_CONTROLLER_SW", "firmwareupdatestat.dat"},
        {"CONNECTIVITY_SW", "zepuupdatestat.dat"}};
    for (const auto& [type, file] : table) {
        // Starting from an empty directory makes the count of one below prove that no second
        // status file was written.
        std::filesystem::remove_all(path("/opt/pellor/can_app/config"));
        std::filesystem::create_directories(path("/opt/pellor/can_app/config"));
        fileUpdateStatus("j-7", type);
        EXPECT_EQ(readFile(config(file)), std::string("j-7,") + type) << type;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("/opt/pellor/can_app/config")), {}), 1);
    }
    // A type that matches no known name must not fall back to the menu file.
    fileUpdateStatus("j-8", "RECIPE");
    EXPECT_FALSE(std::filesystem::exists(config("menuupdatestat.dat")));

    // A missing or empty file leaves the buffer untouched, so a caller has to give it a defined
    // value first. With "42,MENU" the id ends at the comma.
    char jobId[jobIdSize] = "unchanged";
    getJobIdValues(updpaths::menuStatusFile, jobId);
    EXPECT_STREQ(jobId, "unchanged");
    record(updpaths::menuStatusFile, "");
    getJobIdValues(updpaths::menuStatusFile, jobId);
    EXPECT_STREQ(jobId, "unchanged");
    record(updpaths::menuStatusFile, "42,MENU");
    getJobIdValues(updpaths::menuStatusFile, jobId);
    EXPECT_STREQ(jobId, "42");
}

TEST_F(JobStatusTest, FileDownloadMapping)
{
    struct Case {
        std::vector<std::string> events;
        std::vector<std::string> names;
        // Sets isControllewSWUpgrade before the events. With it on, a report for "All images" is
        // enough without one for "SIB".
        bool controllerHandedOn;
    };
    auto event = [](const char* type, const char* fileType, int statusValue) {
        return std::string("{\"event\":\"fileDownload\",\"type\":\"") + type + "\",\"fileType\":\"" + fileType
               + "\",\"status\":" + std::to_string(statusValue) + "}";
    };
    // A controller update normally needs two good reports: "SIB" with status 0 gives an empty
    // name, and "All images" with status 0 then gives "firmwareUpdated". "All images" alone gives
    // nothing unless the handed-on flag is set, and status 1 gives no name even then. Event names
    // and file types must match exactly, as "fileDownloadX" and "UIX" show.
    const std::vector<Case> cases = {
        {{event("menu", "MENU", 0)}, {"menuUpdated"}, false},
        {{event("controllerSoftware", "SIB", 0), event("controllerSoftware", "All images", 0)},
         {"", "firmwareUpdated"}, false},
        {{event("controllerSoftware", "All images", 0)}, {""}, false},
        {{event("controllerSoftware", "All images", 0)}, {"firmwareUpdated"}, true},
        {{event("controllerSoftware", "All images", 1)}, {""}, true},
        {{event("controllerSoftware", "SIB", 1), event("controllerSoftware", "All images", 1)}, {"", ""}, false},
        {{"{\"event\":\"fileDownloadX\",\"type\":\"menu\",\"fileType\":\"MENU\",\"status\":0}"}, {""}, false},
        {{event("menu", "UIX", 0)}, {""}, false},
    };
    for (const Case& c : cases) {
        // Without this reset the "SIB" report of the second case would complete the third, which
        // must stay without a name.
        resetUpdateFlagsForTests();
        isControllewSWUpgrade = c.controllerHandedOn ? 1 : 0;
        for (size_t index = 0; index < c.events.size(); ++index) {
            // The old content shows that the name is overwritten with an empty one when an event
            // does not match.
            char name[50] = "garbage";
            matchCanAndAwsEvents(c.events[index].c_str(), name, sizeof name);
            EXPECT_EQ(name, c.names[index]) << c.events[index];
        }
    }
    resetUpdateFlagsForTests();
    char name[50];
    matchCanAndAwsEvents(event("menu", "MENU", 1).c_str(), name, sizeof name);
    // isMenuUpdated says that a result has arrived, not that it was good. The second flag marks it
    // as a failure.
    EXPECT_EQ(isMenuUpdated.load(), 1);
    EXPECT_EQ(isMenuUpdatedFailStatus.load(), 1);
}

TEST_F(JobStatusTest, ReportIsMappedOncePerPublicationEvenWhenRetried)
{
    isControllewSWUpgrade = 1;
    // Refuses the first attempt so that publishAck has to try again. It must still return 0, with
    // one message sent and the report counted.
    client.scriptPublishResults({mqtt::MQTT_CLIENT_NOT_IDLE_ERROR});
    const char* text = "{\"event\":\"fileDownload\",\"type\":\"controllerSoftware\",\"fileType\":\"All images\",\"status\":0}";
    EXPECT_EQ(publishAck(text, TOPIC_EVENT, nullptr), 0);
    EXPECT_EQ(sent(), (std::vector<Sent>{{"pub/S1/BRANVIK/operation", text}}));
    EXPECT_EQ(isFirmwareUpdated.load(), 1);
}

TEST_F(JobStatusTest, FinalStatusesGoToTheJobOfTheirOwnStatusFile)
{
    // The two ids differ from each other and from the "kept" topic passed in, so a status sent to
    // the wrong job would be seen.
    record(updpaths::menuStatusFile, "m1,MENU");
    record(updpaths::firmwareStatusFile, "c2,CONTROLLER_SW");
    isMenuUpdated = 1;
    // With the failure flag the menu job ends as FAILED at 50, while the firmware job has none and
    // ends as SUCCEEDED at 100.
    isMenuUpdatedFailStatus = 1;
    isFirmwareUpdated = 1;
    isSibUpdated = 1;
    isAllImages = 1;
    formAndSendMsgToCloud((jobTopic + "kept/update").c_str());
    EXPECT_EQ(statuses(), (std::vector<Sent>{{jobTopic + "m1/update", status("FAILED", "50", "MENU")},
                                             {jobTopic + "c2/update", status("SUCCEEDED", "100", "CONTROLLER_SW")}}));
    EXPECT_FALSE(std::filesystem::exists(config("menuupdatestat.dat")));
    EXPECT_FALSE(std::filesystem::exists(config("firmwareupdatestat.dat")));
    EXPECT_EQ(isSibUpdated.load() + isAllImages.load() + isMenuUpdatedFailStatus.load(), 0);

    // Without a recorded job the kept topic is taken; without either nothing is sent.
    size_t before = sent().size();
    // The call above has removed both status files, so only the kept topic is left to name the
    // job.
    isFryerConfUpdate = 1;
    isFryerConfUpdatedFailStatus = 1;
    formAndSendMsgToCloud((jobTopic + "kept/update").c_str());
    isLocalSwUpdate = 1;
    // With neither a file nor a topic the result is dropped, but its flag is cleared all the same.
    // The later call with topic "t" therefore sends nothing.
    formAndSendMsgToCloud("");
    EXPECT_EQ(statuses(before),
              (std::vector<Sent>{{jobTopic + "kept/update", status("FAILED", "50", "CONTROLLER_SW")}}));
    EXPECT_EQ(isLocalSwUpdate.load() + isFryerConfUpdate.load() + isFryerConfUpdatedFailStatus.load(), 0);
    formAndSendMsgToCloud("t");
    EXPECT_EQ(statuses(before).size(), 1u);
}

TEST_F(JobStatusTest, UserInterfaceReportsCloseTheRecordedJob)
{
    // Only the first two fields count; whatever follows the type is ignored.
    record(updpaths::menuStatusFile, "42,MENU,extra");
    updateDownloadStatus("{\"event\":\"menuUpdated\",\"status\":\"Success\"}");
    record(updpaths::firmwareStatusFile, "43,CONTROLLER_SW");
    // A failure reported by the user interface is sent with 100, not with the 50 used for failures
    // that come from the update flags.
    updateDownloadStatus("{\"event\":\"firmwareUpdated\",\"status\":\"Failure\"}");
    updateDownloadStatus("{\"event\":\"menuUpdated\",\"status\":\"Success\"}"); // no file any more
    record(updpaths::menuStatusFile, "44");
    updateDownloadStatus("{\"event\":\"menuUpdated\",\"status\":\"Success\"}"); // no type
    EXPECT_EQ(statuses(), (std::vector<Sent>{{jobTopic + "42/update", status("SUCCEEDED", "100", "MENU")},
                                             {jobTopic + "43/update", status("FAILED", "100", "CONTROLLER_SW")}}));
    // The last record had an id but no type. No status was sent for it, yet its file was removed.
    EXPECT_FALSE(std::filesystem::exists(config("menuupdatestat.dat")));
}

TEST_F(JobStatusTest, GatewayModuleResultAtTheFirstConnect)
{
    sendZepuJobStatus(); // no result file: nothing
    // The line end after the message must not prevent the match.
    writeFile(path(updpaths::zepuUpdateStatus), "ZEPU Upgrade Success\n");
    record(paths::zepuStatusFile, "z1,CONNECTIVITY_SW");
    sendZepuJobStatus();
    EXPECT_FALSE(std::filesystem::exists(config("zepuupdatestat.dat")));
    // After a success the job record is removed and the result file stays. After a failure it is
    // the other way round: the result file goes and the job record is kept.
    EXPECT_TRUE(std::filesystem::exists(path(updpaths::zepuUpdateStatus)));

    writeFile(path(updpaths::zepuUpdateStatus), "ZEPU Upgrade Failed");
    record(paths::zepuStatusFile, "7,CONNECTIVITY_SW");
    sendZepuJobStatus();
    EXPECT_TRUE(std::filesystem::exists(config("zepuupdatestat.dat")));
    EXPECT_FALSE(std::filesystem::exists(path(updpaths::zepuUpdateStatus)));
    // The failed result file is gone, so this call ends like the first one in the test, with
    // nothing sent.
    sendZepuJobStatus(); // the failure is reported once
    EXPECT_EQ(statuses(), (std::vector<Sent>{{jobTopic + "z1/update", status("SUCCEEDED", "100", "CONNECTIVITY_SW")},
                                             {jobTopic + "7/update", status("FAILED", "60", "CONNECTIVITY_SW")}}));
}

} // namespace
