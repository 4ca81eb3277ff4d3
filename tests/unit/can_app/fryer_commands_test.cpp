// Command frames (oil quality, OQS settings, remote cooking) and the remoteCookResp answer.
#include "can_app/request_test_support.h"
#include "requests/fryer_commands.h"

using reqtest::frame;
using reqtest::frames;

namespace {

// Cloud request texts go straight into the command functions, and the tests compare the CAN frames
// captured on the way out and the events sent back. A request ends in one of three ways: a frame
// is queued, it is refused without a frame, or, for remote cooking, a remoteCookResp event
// explains the failure. Vat bytes depend on the fryer layout, which tests that need a particular
// one configure before their first request.
class FryerCommandsTest : public reqtest::RequestTest {};

// The value frame carries the UI bit, the TPM value with its high byte first, and the oil life
// days in one byte. Numbers may arrive as JSON numbers or as strings.
TEST_F(FryerCommandsTest, OilQualityValueFrame)
{
    struct Case {
        const char* text;
        int result;
        std::vector<reqtest::Frame> frames;
    };
    // 300 is 0x012C, sent as 01 2C. 70000 is 0x11170 and keeps only 0x1170, and 260 days is 0x104
    // and keeps only 04.
    const Case cases[] = {
        // Frypot 2 is the (full, right) vat of UI 2.
        {R"({"event":"oilQuality","ui_id":2,"tpm_value":300,"oilLifeDays":9})", 1,
         {frame(0x061, 8, {0x02, 0x01, 0x2C, 0x09, 0x01})}},
        {R"({"event":"oilQuality","ui_id":"4","tpm_value":"65535","oilLifeDays":"260"})", 1,
         {frame(0x061, 8, {0x08, 0xFF, 0xFF, 0x04, 0x01})}},
        // TPM taken as 16 bits.
        {R"({"ui_id":1,"tpm_value":70000,"oilLifeDays":0})", 1, {frame(0x061, 8, {0x01, 0x11, 0x70, 0, 0x01})}},
        {R"({"ui_id":0,"tpm_value":300,"oilLifeDays":9})", 0, {}},
        {R"({"ui_id":9,"tpm_value":300,"oilLifeDays":9})", 0, {}},
        {R"({"ui_id":1234567890,"tpm_value":1})", 0, {}}, // longer than its field: not read
        {"not json oilQuality", 0, {}},
    };
    for (const Case& c : cases) {
        // Captured frames add up across calls, so each case starts from an empty list.
        reqtest::capture().frames.clear();
        EXPECT_EQ(sendVirtualOqsTpmValuetoFryer(c.text), c.result) << c.text;
        EXPECT_EQ(frames(), c.frames) << c.text;
    }
}

// The request's ui_id is resolved as a frypot number: 3 becomes UI 2, vat 1, and 4 does not exist
// in this layout, so it returns 0 and adds no frame.
TEST_F(FryerCommandsTest, OqsFilterSettingsRequestAndSettings)
{
    reqtest::configureFryer({2, 1}); // frypots 1 (UI 1 left), 2 (UI 1 right), 3 (UI 2)
    EXPECT_EQ(requestQqsfilterSettings(R"({"event":"oqsFilterSettings","ui_id":1})"), 1);
    EXPECT_EQ(requestQqsfilterSettings(R"({"event":"oqsFilterSettings","ui_id":3})"), 1);
    EXPECT_EQ(requestQqsfilterSettings(R"({"event":"oqsFilterSettings","ui_id":4})"), 0);
    EXPECT_EQ(setOQSsettings(R"({"event":"setOqsSetting","oqsType":1,"oqsOilType":"2","oqsDisplayType":3,
        "discardNowTpmValue":300,"discardSoonTpmValue":20,"disposeDelayTimer":5,"oqsSensorResetFlag":1,
        "changeOilNoticeDays":7})"),
              1);
    EXPECT_EQ(setOQSsettings(R"({"event":"setOqsSetting","oqsOilType":4})"), 1); // missing keys give 0
    // Settings use one byte per field, so a discardNowTpmValue of 300 goes out as 0x2C.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{
                            frame(0x15F, 8, {0x01, 0}),
                            frame(0x15F, 8, {0x02, 1}),
                            frame(0x14F, 8, {1, 2, 3, 0x2C, 20, 5, 1, 7}),
                            frame(0x14F, 8, {0, 4, 0, 0, 0, 0, 0, 0}),
                        }));
}

// The command comes from the argument, not from the event name in the text, which is why "x"
// works.
TEST_F(FryerCommandsTest, RemoteCookFrames)
{
    reqtest::configureFryer({1, 2, 1}); // frypot 2: left vat of UI 2
    const char* text = R"({"event":"x","frypot_id":2,"lane_id":5,"command_value":7})";
    struct Case {
        int command;
        reqtest::Frame expected;
    };
    const Case cases[] = {
        {remoteStartCook, frame(0x1F0, 8, {0x02, 0, 1, 5, 7})},
        {remoteCancelCook, frame(0x1F0, 8, {0x02, 0, 2, 5, 0})}, // command_value never sent
        {remoteSetRecipeLane, frame(0x1F0, 8, {0x02, 0, 3, 5, 7})},
        {remoteBlink, frame(0x1F0, 8, {0x02, 0, 4, 5, 7})},
    };
    for (const Case& c : cases) {
        reqtest::capture().frames.clear();
        EXPECT_EQ(sendRemoteCook(c.command, text), 1);
        EXPECT_EQ(frames(), std::vector<reqtest::Frame>{c.expected}) << c.command;
    }
    EXPECT_TRUE(reqtest::events().empty());
}

// The call returns 1 although no frame is sent; the failure shows only in the event. The answer
// keeps the request's keys and replaces its event name.
TEST_F(FryerCommandsTest, RemoteCookUnknownFrypotAnswersStatus11)
{
    EXPECT_EQ(sendRemoteCook(remoteStartCook,
                             R"({"event":"remoteStartCook","frypot_id":9,"lane_id":1,"command_value":2})"),
              1);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(reqtest::events(),
              std::vector<std::string>{
                  R"({ "frypot_id": 9, "lane_id": 1, "command_value": 2, "event": "remoteCookResp", "cmd": "1", "status": "11" })"});
}

TEST_F(FryerCommandsTest, RemoteCookNotQueuedAnswersStatus12)
{
    // Makes the next frame fail to queue. Here the call returns 0 as well as answering, and the
    // ids stay strings as they came.
    reqtest::capture().failuresLeft = 1;
    EXPECT_EQ(sendRemoteCook(remoteBlink, R"({"frypot_id":"1","lane_id":"0"})"), 0);
    EXPECT_EQ(reqtest::events(),
              std::vector<std::string>{
                  R"({ "frypot_id": "1", "lane_id": "0", "event": "remoteCookResp", "cmd": "4", "status": "12" })"});
}

// The answer is built by extending the request, so text that does not parse, or an array, leaves
// nothing to extend and no event is sent.
TEST_F(FryerCommandsTest, RemoteCookAnswerNeedsAJsonObject)
{
    sendRemoteCookErrorToCloud("remoteStartCook frypot_id 9", remoteStartCook, remoteCookUnknownFrypot);
    sendRemoteCookErrorToCloud("[1,2]", remoteStartCook, remoteCookUnknownFrypot);
    EXPECT_TRUE(reqtest::events().empty());
}

} // namespace
