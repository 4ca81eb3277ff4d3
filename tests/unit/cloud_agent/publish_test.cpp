/*
 * Exercises the way of an agent text to the MQTT client: publishAck picks a topic and retries,
 * storeOrPublishMsg waits or stores according to the mode, and publishDBData replays stored rows
 * pass by pass. The client is scripted with result codes and records what was published, while
 * pauses are recorded as numbers that the tests compare. A hook called at each pause stands in for
 * the outside world: it sets the connection, opens the semaphore or raises threadExit to end the
 * drain loop. Connection, mode, duration and the publishing flag are globals shared with the
 * agent, so the fixtures set them before a test and the tests change them to steer the code.
 */
#include "agent_test_support.h"

#include "clock.h"
#include "publishSubscribe/drain.h"
#include "publishSubscribe/publish_ack.h"
#include "publishSubscribe/store_or_publish.h"
#include "publishSubscribe/uploads.h"

#include <fcntl.h>

using namespace agenttest;

namespace {

// Starts connected, with the store open and the topics built, so that a test which wants a failure
// has to bring it about itself. The connection is set last; without it publishAck gives -1 and
// never reaches the client.
class PublishTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        openStoreAndSemaphore();
        setTopics();
        connectionStatus = AWS_CONNECTED;
    }

    // Topics in the order of publication. An attempt that got a scripted failure code leaves no
    // entry here, so attempts are counted with publishAttempts() instead.
    std::vector<std::string> topics() const
    {
        std::vector<std::string> result;
        for (const auto& message : client.published())
            result.push_back(message.topic);
        return result;
    }

    // Ends the drain loop at the given pass pause.
    void stopAfterPasses(int passes)
    {
        // Pauses of 500 ms mark the end of a pass; the 50 ms and 1000 ms pauses inside a pass are
        // not counted. The counter lives in the lambda, so a later call replaces the hook and
        // counts from 0 again. It does not lower threadExit, which a test must do itself before a
        // second drain.
        recorder().onSleep = [passes, seen = 0](long ms) mutable {
            if (ms == 500 && ++seen >= passes)
                threadExit = 1;
        };
    }
};

TEST_F(PublishTest, EveryRoutingTableNameGoesToItsSubTopic)
{
    // The order of the rows matters: the first 36 stand in the order of their keys, so "powerOn"
    // must give 1 and "cooking" 36. Rows after them expect key 0, and a new routed name has to go
    // in before them with the 36 below raised.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"powerOn", ""}, {"daypartinformation", "operation"}, {"productinformation", "operation"},
        {"preheatStart", "transaction"}, {"preheatComplete", "transaction"}, {"daypartChange", "transaction"},
        {"languageChange", "operation"}, {"passcodeChange", "operation"}, {"passcodeEntered", "operation"},
        {"binMisMatchAlert", "operation"}, {"binMisMatchClear", "operation"}, {"error", "operation"},
        {"menuUpdated", "operation"}, {"performanceData", "operation"}, {"holdStart", "transaction"},
        {"holdStartAux", "transaction"}, {"holdStop", "transaction"}, {"holdStopAux", "transaction"},
        {"holdExpired", "transaction"}, {"holdExpiredAux", "transaction"}, {"firmwareUpdated", "operation"},
        {"performanceDataInterval", ""}, {"holdingList", ""}, {"panRemoved", ""}, {"panReturned", ""},
        {"transfer", "transaction"}, {"commandError", ""}, {"cookstatus", "transaction"},
        {"ovenInformation", "operation"}, {"ovenstatus", "operation"}, {"frypotStatus", "transaction"},
        {"fryerStatus", "transaction"}, {"filterCycle", "transaction"}, {"disposeFiltration", "transaction"},
        {"health", "transaction"}, {"cooking", "operation"},
        // Not in the table, or not exactly: the bare event topic.
        {"fileDownload", ""}, {"Health", ""}, {"commissioningDate", ""},
    };
    for (size_t index = 0; index < table.size(); ++index) {
        EXPECT_EQ(keyfromstring(table[index].first), index < 36 ? static_cast<int>(index + 1) : 0);
        std::string text = std::string("{\"event\":\"") + table[index].first + "\"}";
        // The return value alone would not show a wrong route, so the topic of the newest
        // publication is compared too. An empty second column means that the topic ends at the
        // slash.
        EXPECT_EQ(publishAck(text.c_str(), TOPIC_EVENT, nullptr), 0);
        EXPECT_EQ(client.published().back().topic, std::string("pub/S1/BRANVIK/") + table[index].second)
            << table[index].first;
    }
    // A text without an event member is not refused; it goes out unchanged on the bare event
    // topic.
    EXPECT_EQ(publishAck(R"({"noEvent":1})", TOPIC_EVENT, nullptr), 0);
    EXPECT_EQ(client.published().back().topic, "pub/S1/BRANVIK/");
    // The list is copied first, so that the reference to its last entry stays valid for the checks
    // below.
    auto all = client.published();
    const auto& last = all.back();
    EXPECT_EQ(last.payload, R"({"noEvent":1})");
    EXPECT_EQ(last.qos, mqtt::Qos::AtLeastOnce);
    EXPECT_FALSE(last.retained);
}

TEST_F(PublishTest, KindsPickTheirTopics)
{
    // The third argument carries the topic for job texts. Shadow and event texts pass nullptr, as
    // their topics come from what setTopics prepared.
    EXPECT_EQ(publishAck(R"({"state":{}})", TOPIC_SHADOWUPDATE, nullptr), 0);
    EXPECT_EQ(publishAck(R"({"status":"IN_PROGRESS"})", TOPIC_JOBS, "$aws/things/S1_BRANVIK/jobs/j1/update"), 0);
    EXPECT_EQ(topics(), (std::vector<std::string>{"$aws/things/S1_BRANVIK/shadow/update",
                                                  "$aws/things/S1_BRANVIK/jobs/j1/update"}));
    // Every publication holds the semaphore for at least 1 s.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 1000}));
}

TEST_F(PublishTest, TransientCodesAreRetriedUpToTenTimesThreeSecondsApart)
{
    // Three failures and a success make four attempts. The expected ten entries of 1000 are the
    // hold of one second plus 3 x 3 seconds, which also shows that a long pause is slept in
    // one-second steps.
    for (int code : {-47, -30, -28, 4}) {
        recorder().sleepsMs.clear();
        client.scriptPublishResults({code, code, code});
        int before = client.publishAttempts();
        EXPECT_EQ(publishAck(R"({"event":"health"})", TOPIC_EVENT, nullptr), 0) << code;
        EXPECT_EQ(client.publishAttempts() - before, 4);
        EXPECT_EQ(recorder().sleepsMs, std::vector<long>(10, 1000)); // 1 s hold and three 3 s pauses

        // Twelve codes are more than the ten attempts allowed, so the last code comes back to the
        // caller. Two stay unused, and the next script has to replace them, or the counts of the
        // following round would be off.
        client.scriptPublishResults(std::vector<int>(12, code));
        before = client.publishAttempts();
        EXPECT_EQ(publishAck(R"({"event":"health"})", TOPIC_EVENT, nullptr), code);
        EXPECT_EQ(client.publishAttempts() - before, 10);
    }
    // These codes end the call at the first attempt and are returned as they are.
    for (int code : {-13, -12, -1, -33}) {
        client.scriptPublishResults({code});
        int before = client.publishAttempts();
        EXPECT_EQ(publishAck(R"({"event":"health"})", TOPIC_EVENT, nullptr), code);
        EXPECT_EQ(client.publishAttempts() - before, 1) << code;
    }
}

TEST_F(PublishTest, NotConnectedPublishesNothing)
{
    connectionStatus = AWS_DISCONNECTED;
    // The -1 comes from the check of the connection, before the client is called, so the attempt
    // count stays 0.
    EXPECT_EQ(publishAck(R"({"event":"health"})", TOPIC_EVENT, nullptr), -1);
    EXPECT_EQ(client.publishAttempts(), 0);
}

TEST_F(PublishTest, PacketOverTheClientBufferIsRefused)
{
    // The payload has 18 characters before the filler and 2 after it, 112620 in all. The topic
    // counts towards the packet as well, as the stuck row test further down relies on.
    std::string text = "{\"event\":\"x\",\"p\":\"" + std::string(112600, 'p') + "\"}";
    EXPECT_EQ(publishAck(text.c_str(), TOPIC_EVENT, nullptr), mqtt::MQTT_TX_BUFFER_TOO_SHORT_ERROR);
}

TEST_F(PublishTest, RepeatedOqsVersionReportsWithoutVersionAreHeldBack)
{
    const char* na = R"({"state":{"reported":{"OQSSWVersion":"NA"}}})";
    // The -30 sends the first report through the retry path. If the report were marked as sent at
    // its first attempt, its own retry would be held back and nothing would go out.
    client.scriptPublishResults({-30}); // a retried first report still goes out
    EXPECT_EQ(publishAck(na, TOPIC_SHADOWUPDATE, nullptr), 0);
    // A report held back still returns 0, so the caller takes it as done. Two publications for
    // three calls prove that this one was skipped.
    EXPECT_EQ(publishAck(na, TOPIC_SHADOWUPDATE, nullptr), 0);
    EXPECT_EQ(publishAck(R"({"state":{"reported":{"OQSSWVersion":"1.2"}}})", TOPIC_SHADOWUPDATE, nullptr), 0);
    ASSERT_EQ(client.published().size(), 2u);
    EXPECT_EQ(client.published()[0].payload, na);
}

// In this mode storeOrPublishMsg waits for a connection in one-second pauses, up to modeDuration
// of them, and publishes directly instead of storing. The 30 is short enough to compare the pauses
// one by one.
class PullModeTest : public PublishTest {
protected:
    void SetUp() override
    {
        PublishTest::SetUp();
        modeType = PULL;
        modeDuration = 30;
    }
};

TEST_F(PullModeTest, WaitRunsOutAfterTheDurationAndFallsBackToStoredMode)
{
    connectionStatus = AWS_DISCONNECTED;
    storeOrPublishMsg(R"({"event":"health"})");
    EXPECT_EQ(recorder().sleepsMs, std::vector<long>(30, 1000));
    EXPECT_EQ(modeType.load(), USE);
    EXPECT_EQ(modeDuration.load(), 3600);
    // The fall-back is written to the configuration file as well as to the globals, with USE as
    // the number 1, so both have to change together.
    EXPECT_EQ(readFile(path(paths::dataModesConfig)), "MODE_TYPE=1\nMODE_DURATION=3600");
    EXPECT_EQ(client.publishAttempts(), 0);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0); // the event is lost
}

TEST_F(PullModeTest, ZeroDurationFallsBackEvenWhenConnected)
{
    // The duration is looked at before the connection: with 0 the mode falls back and the text is
    // not published, although the agent is connected.
    modeDuration = 0;
    storeOrPublishMsg(R"({"event":"health"})");
    EXPECT_EQ(modeType.load(), USE);
    EXPECT_EQ(client.publishAttempts(), 0);
}

TEST_F(PullModeTest, PublishesOnceConnectedShadowTextsOnTheShadowTopic)
{
    connectionStatus = AWS_DISCONNECTED;
    // The fifth pause brings the connection, well inside the 30 allowed, so the mode must still be
    // PULL at the end. Later pauses, such as the hold during publishing, count on past 5 and
    // change nothing.
    recorder().onSleep = [count = 0](long) mutable {
        if (++count == 5)
            connectionStatus = AWS_CONNECTED;
    };
    // storeOrPublishMsg is given no kind, so it has to tell from the text itself that this one
    // belongs on the shadow topic.
    storeOrPublishMsg(R"({"serialNumber":"S1","status":"stateless"})");
    storeOrPublishMsg(R"({"event":"frypotStatus"})");
    EXPECT_EQ(topics(), (std::vector<std::string>{"$aws/things/S1_BRANVIK/shadow/update",
                                                  "pub/S1/BRANVIK/transaction"}));
    EXPECT_EQ(modeType.load(), PULL);
}

TEST_F(PullModeTest, PublishingOffDropsAndAFailureDisconnects)
{
    // With publishing off the text is dropped before the client is reached, even though the
    // connection is up.
    publishStateflag = 0;
    storeOrPublishMsg(R"({"event":"health"})");
    EXPECT_EQ(client.publishAttempts(), 0);

    publishStateflag = 1;
    // A code that is not retried makes the caller drop the connection: the status changes, the
    // client is disconnected once, and a command reporting status 0 is issued.
    client.scriptPublishResults({-13});
    storeOrPublishMsg(R"({"event":"health"})");
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    EXPECT_EQ(client.disconnectCalls(), 1);
    ASSERT_FALSE(recorder().commands.empty());
    EXPECT_NE(recorder().commands.back().find("\"status\":\"0\"}"), std::string::npos);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0); // a failed text is not stored
}

// Runs the drain in STREAM mode, where a pass sends one stored event. Tests that need an exact
// number of passes replace the hook with their own.
class DrainTest : public PublishTest {
protected:
    void SetUp() override
    {
        PublishTest::SetUp();
        modeType = STREAM;
        stopAfterPasses(1000); // a drain that never returns fails instead of hanging
    }
};

TEST_F(DrainTest, PassReplaysJobsThenErrorClearThenOneStoredEvent)
{
    // The rows go in with the events first, so the order seen below comes from the drain and not
    // from the order of storing.
    storeintodb(R"({"event":"health","n":1})", "NA", StoreTable::AWS_TABLE);
    storeintodb(R"({"event":"health","n":2})", "NA", StoreTable::AWS_TABLE);
    storeintodb(R"({"status":"SUCCEEDED"})", "$aws/things/S1_BRANVIK/jobs/j1/update", StoreTable::FT_JSON_TABLE);
    storeintodb(R"({"status":"FAILED"})", "", StoreTable::FT_JSON_TABLE); // no topic: dropped when met
    storeintodb(R"({"event":"error","cleared":true})", "NA", StoreTable::ERROR_CLEAR_TABLE);
    stopAfterPasses(1);
    EXPECT_EQ(publishDBData(), 0);
    // A job text is published twice, on its topic with the leading "$" and on the same topic
    // without it. That makes four publications from three rows.
    EXPECT_EQ(topics(), (std::vector<std::string>{"$aws/things/S1_BRANVIK/jobs/j1/update",
                                                  "aws/things/S1_BRANVIK/jobs/j1/update",
                                                  "pub/S1/BRANVIK/operation", "pub/S1/BRANVIK/transaction"}));
    EXPECT_EQ(client.published()[3].payload, R"({"event":"health","n":1})");
    // Four holds of 1000 ms, one for each publication, then 50 ms after the stored event and 500
    // ms at the end of the pass.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 1000, 1000, 1000, 50, 500}));
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::ERROR_CLEAR_TABLE), 0);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 1);
}

TEST_F(DrainTest, FailedRowStaysAtTheHeadAndEndsTheDrain)
{
    storeintodb(R"({"event":"health","n":1})", "NA", StoreTable::AWS_TABLE);
    storeintodb(R"({"event":"health","n":2})", "NA", StoreTable::AWS_TABLE);
    // The failure ends the first drain with the client's code and leaves the row in place. The
    // second drain then needs two passes, one for each row, and must begin with n 1, so the order
    // of events survives a failure.
    client.scriptPublishResults({-13});
    EXPECT_EQ(publishDBData(), -13);
    stopAfterPasses(2);
    EXPECT_EQ(publishDBData(), 0);
    ASSERT_EQ(client.published().size(), 2u);
    EXPECT_EQ(client.published()[0].payload, R"({"event":"health","n":1})");
}

TEST_F(DrainTest, StuckRowIsNamedEachTimeItBlocksTheDrain)
{
    // Stored whole, yet with this long topic its packet passes the client's limit.
    std::strcpy(deviceConfigContent[slot::PublishTopic], std::string(99, 't').c_str());
    // 112560 filler characters and 20 around them give 112580, forty fewer than the payload
    // refused above, so that it is the long topic which takes the packet over the limit.
    std::string huge = "{\"event\":\"x\",\"p\":\"" + std::string(112560, 'p') + "\"}";
    storeintodb(huge.c_str(), "NA", StoreTable::AWS_TABLE);
    storeintodb(R"({"event":"health"})", "NA", StoreTable::AWS_TABLE);
    // The second run shows that the message is repeated and not given just once, since the row
    // still blocks the one behind it.
    for (int run = 0; run < 2; ++run) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(publishDBData(), mqtt::MQTT_TX_BUFFER_TOO_SHORT_ERROR);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("stuck row in AWS_TABLE"), std::string::npos);
    }
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 2); // never skipped
}

TEST_F(DrainTest, UpdateReportsAndFileResponsesAreHandedOnNotPublished)
{
    // This name has a sub-topic in the routing table, yet as a stored row it is taken out without
    // a publication. Two rows need two passes.
    storeintodb(R"({"event":"menuUpdated"})", "NA", StoreTable::AWS_TABLE);
    storeintodb(R"({"event":"retrievefileresp"})", "NA", StoreTable::AWS_TABLE);
    fileReqResp = 0;
    stopAfterPasses(2);
    EXPECT_EQ(publishDBData(), 0);
    EXPECT_EQ(client.publishAttempts(), 0);
    EXPECT_EQ(fileReqResp.load(), 1);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0);
}

TEST_F(DrainTest, EveryHundredthRowIsFollowedByAVacuumInsteadOfAPause)
{
    std::vector<long> pauses;
    for (int row = 0; row < 100; ++row)
        storeintodb(R"({"event":"health"})", "NA", StoreTable::AWS_TABLE);
    stopAfterPasses(100);
    EXPECT_EQ(publishDBData(), 0);
    // Only the 50 ms pauses are counted, as holds and pass pauses are recorded in the same list. A
    // hundred rows with one pause missing, the one after the hundredth, leave 99.
    int short50 = 0;
    for (long ms : recorder().sleepsMs)
        short50 += ms == 50 ? 1 : 0;
    EXPECT_EQ(short50, 99);
    EXPECT_EQ(client.published().size(), 100u);
}

TEST_F(DrainTest, OtherModesAndPublishingOffOnlyPace)
{
    modeType = 0;
    stopAfterPasses(1);
    publishDBData();
    // Nothing was published here, so the 1000 ms is the pacing of this mode and not a publishing
    // hold.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 500}));

    // The hook of the first run left threadExit at 1, and the drain would stop on it, so it is
    // cleared before the next run.
    threadExit = 0;
    recorder().sleepsMs.clear();
    publishStateflag = 0;
    storeintodb(R"({"status":"x"})", "t/j", StoreTable::FT_JSON_TABLE);
    stopAfterPasses(1);
    publishDBData();
    // With publishing off the pass shrinks to its 500 ms pause, and the stored job row is not even
    // tried.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{500}));
    EXPECT_EQ(client.publishAttempts(), 0);

    threadExit = 0;
    connectionStatus = AWS_DISCONNECTED;
    EXPECT_EQ(publishDBData(), -1);
}

TEST_F(DrainTest, StoredModeSendsABatchAfterDurationPlusOnePasses)
{
    modeType = USE;
    // A duration of 2 gives three waiting passes, 2 + 1, and the batch falls in the one after
    // them. Eight passes therefore hold two batches.
    modeDuration = 2;
    stopAfterPasses(8);
    testing::internal::CaptureStdout();
    publishDBData();
    std::string log = testing::internal::GetCapturedStdout();
    size_t batches = 0;
    // The table is empty, so a batch can be told only by its log line. Searching on from one past
    // the last hit counts each line once.
    for (size_t at = log.find("modeDuration reached"); at != std::string::npos; at = log.find("modeDuration reached", at + 1))
        ++batches;
    EXPECT_EQ(batches, 2u); // passes 4 and 8
}

TEST_F(DrainTest, JobReplayKeepsARowWhoseSecondPublishFailed)
{
    storeintodb(R"({"status":"SUCCEEDED"})", "$aws/things/T/jobs/j1/update", StoreTable::FT_JSON_TABLE);
    // The first publication succeeds and the second fails. The row may go only when both are out,
    // so the next run sends both again and the first topic appears twice; receivers have to bear
    // the repeat.
    client.scriptPublishResults({0, -13});
    EXPECT_EQ(publish_DB_jobs(), -13);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 1);
    EXPECT_EQ(publish_DB_jobs(), 0);
    EXPECT_EQ(topics(), (std::vector<std::string>{"$aws/things/T/jobs/j1/update", "$aws/things/T/jobs/j1/update",
                                                  "aws/things/T/jobs/j1/update"}));
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
}

TEST_F(DrainTest, JobStatusRowThatCannotBeReadIsKeptUnread)
{
    storeintodb(R"({"status":"FAILED"})", "$aws/things/T/jobs/j2/update", StoreTable::FT_JSON_TABLE);
    // The fault makes the statement with this text fail. publish_DB_jobs still returns 0, so the
    // row count is what shows that a row which could not be read was not deleted.
    setSqlFaultForTests("select * from FT_JSON_TABLE", SQLITE_IOERR);
    EXPECT_EQ(publish_DB_jobs(), 0);
    setSqlFaultForTests("", SQLITE_OK);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 1);
    EXPECT_TRUE(topics().empty());
    EXPECT_EQ(publish_DB_jobs(), 0);
    // Once the fault is lifted the same row is sent on its two topics and then removed.
    EXPECT_EQ(topics().size(), 2u);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::FT_JSON_TABLE), 0);
}

TEST_F(DrainTest, EventsWaitingInMemoryGoInAtTheNextPass)
{
    // The inserts fail, so both events stay in memory and the table remains empty. The next pass
    // stores them in their order, sends the first and leaves the second in the table, hence one
    // publication and one row.
    setSqlFaultForTests("INSERT INTO AWS_TABLE", SQLITE_FULL);
    storeOrPublishMsg(R"({"event":"health","n":1})");
    storeOrPublishMsg(R"({"event":"health","n":2})");
    setSqlFaultForTests("", SQLITE_OK);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 0);
    stopAfterPasses(1);
    publishDBData();
    ASSERT_EQ(client.published().size(), 1u);
    EXPECT_EQ(client.published()[0].payload, R"({"event":"health","n":1})");
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::AWS_TABLE), 1);
}

TEST_F(DrainTest, ErrorClearFailureKeepsTheRowAndDisconnects)
{
    // An empty table gives 1 and so does the failed publication below, so the return value does
    // not tell them apart; the connection status and the row count do.
    EXPECT_EQ(publishErrorClear(), 1);
    storeintodb(R"({"event":"error"})", "NA", StoreTable::ERROR_CLEAR_TABLE);
    client.scriptPublishResults({-13});
    EXPECT_EQ(publishErrorClear(), 1);
    EXPECT_EQ(connectionStatus.load(), AWS_DISCONNECTED);
    EXPECT_EQ(Get_Rec_Cnt(StoreTable::ERROR_CLEAR_TABLE), 1);
}

// Built on AgentTest directly, because PublishTest would already have opened the semaphore.
class SemaphoreTest : public AgentTest {};

TEST_F(SemaphoreTest, FailedWaitPausesBeforeItIsTriedAgain)
{
    setTopics();
    connectionStatus = AWS_CONNECTED;
    // No semaphore open yet: every wait fails at once, until it is opened after three pauses.
    recorder().onSleep = [opening = false, pauses = 0](long) mutable {
        // The flag is set before the call, so that a pause inside sem_Pub_Ack_Init cannot enter
        // this branch again.
        if (!opening && ++pauses == 3) {
            opening = true;
            sem_Pub_Ack_Init();
        }
    };
    EXPECT_EQ(publishAck(R"({"event":"health"})", TOPIC_EVENT, nullptr), 0);
    // More than three pauses are allowed for, because the hold of the publication that finally
    // succeeds is recorded too.
    ASSERT_GE(recorder().sleepsMs.size(), 3u);
    EXPECT_EQ(std::vector<long>(recorder().sleepsMs.begin(), recorder().sleepsMs.begin() + 3),
              (std::vector<long>{1000, 1000, 1000}));
    EXPECT_EQ(client.published().size(), 1u);
}

TEST_F(SemaphoreTest, RepairBringsALeftOverZeroCountBackToOne)
{
    // A count of 0 is what a holder that ended without posting leaves behind. O_EXCL makes sure
    // the semaphore is new, as an existing one would keep its own count and ignore the 0.
    sem_t* left = sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(left, SEM_FAILED);
    gwclock::setDivisor(100);
    sem_Pub_Ack_Init();
    gwclock::setDivisor(1);
    int value = -1;
    sem_getvalue(left, &value);
    EXPECT_EQ(value, 1);
    // A second call finds the count at 1 and must leave it there; a count of 2 would let two
    // publishers in at once.
    sem_Pub_Ack_Init();
    sem_getvalue(left, &value);
    EXPECT_EQ(value, 1);
    sem_close(left);
}

} // namespace
