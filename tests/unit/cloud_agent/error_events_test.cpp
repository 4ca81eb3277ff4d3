/*
 * Sends JSON error events through frameErrorMsg and checks the text that ends up in the event
 * store for the cloud. The fixture creates the table and selects stream mode with storage on,
 * because the result is seen only as a stored row. frame() joins the two ends: it returns the
 * stored text and keeps the console output of the same call, so a test can check both. The rule
 * that turns an error code into a type is also tested on its own, through GetErrorType.
 */
#include "agent_test_support.h"

#include "publishSubscribe/error_events.h"

using namespace agenttest;

namespace {

class ErrorEventsTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        tableCreate();
        modeType = STREAM;
        enableDb = 1;
        // This brand differs from the "X" inside fullEvent, so finding VORSK in the result proves
        // that the setting replaces the event's own value.
        brandId.set("VORSK");
    }

    std::string frame(const std::string& text)
    {
        testing::internal::CaptureStdout();
        // EXPECT is used because ASSERT cannot leave a function that returns a value. It also lets
        // the capture below be closed after a failure.
        EXPECT_EQ(frameErrorMsg(text.c_str()), 0);
        logged = testing::internal::GetCapturedStdout();
        std::vector<std::string> texts = takeStoredEvents();
        EXPECT_EQ(texts.size(), 1u);
        return texts.empty() ? "" : texts[0];
    }

    // Console output of the latest frame() call. The next call overwrites it, so check it before
    // framing another event.
    std::string logged;
};

const std::string fullEvent =
    R"({"event":"error","modelNumber":"M1","location":"L","cabinetUuid":"C","firmware":"F","menu":"MN",)"
    R"("errorValue":12,"brandId":"X","error":{"errorCode":3.014,"errorDesc":"Oil low","errorValue":12}})";

TEST_F(ErrorEventsTest, ReshapesTheEventIntoTheCloudsErrorForm)
{
    // The code 3.014 has the whole number 3, which gives type 1. The model, location, cabinet,
    // firmware and menu keys are gone, and the number 12 has become the string "12" under
    // "errorDetails".
    EXPECT_EQ(frame(fullEvent), R"({ "event": "error", "brandId": "VORSK", "error": { "errorCode": 3.014, )"
                                R"("errorDesc": "Oil low", "errorType": 1, "errorDetails": { "errorValue": "12" } } })");
    EXPECT_NE(logged.find("RepetFLag=0: publishMsg={ \"event\": \"error\", \"brandId\": \"VORSK\""), std::string::npos);
    EXPECT_NE(logged.find("3.014 is CRITICAL ERROR"), std::string::npos);

    // Other keys keep their order, an absent brand id comes last before "error", "/" is escaped
    // and numbers keep their source text; a string error value stays a string.
    brandId.set("BRANVIK-QX40");
    EXPECT_EQ(frame(R"({"a/b":1.50,"event":"errorX","errorValue":"E 7","error":{"x":[1,2],"errorCode":"9.1"},"z":true})"),
              R"({ "a\/b": 1.50, "event": "errorX", "z": true, "brandId": "BRANVIK-QX40", "error": { "x": [ 1, 2 ], )"
              R"("errorCode": "9.1", "errorType": 0, "errorDetails": { "errorValue": "E 7" } } })");
    EXPECT_NE(logged.find("9.1 is NON-CRITICAL ERROR"), std::string::npos);
}

TEST_F(ErrorEventsTest, ClassifiesByTheWholeNumberBeforeTheFirstDot)
{
    struct Case {
        const char* code;
        int type;
        // Whether the log must report an invalid code. Such a code still gets type 1, so the type
        // alone cannot tell it from a critical one.
        bool invalid;
    } cases[] = {{"12.001", 0, false}, {"5.9", 1, false}, {"", 1, true},   {"6", 0, false},
                 {"0.5", 1, true},                    {"-3.2", 1, false}, {"abc", 1, true}, {" 7x", 0, false},
                 {"99999999999999999999999", 0, false}, {"00000000000000000007.1", 1, true}};
    // The border lies between 5.9, whose 5 gives type 1, and 6, which gives type 0. A negative
    // number such as -3.2 counts as critical without a message, while 0.5 has the whole number 0
    // and is reported as invalid. In " 7x" the leading space and the trailing letter do not
    // matter.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetErrorType(c.code), c.type) << c.code;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Invalid errorType") != std::string::npos, c.invalid) << c.code;
    }
}

TEST_F(ErrorEventsTest, MissingPartsGiveEmptyValuesAndNothingCarriesOver)
{
    // Leaves an error value of 12 behind, which would show up in the next result if state survived
    // between calls.
    frame(fullEvent);
    // No top-level error value: an empty one, not the last event's.
    EXPECT_EQ(frame(R"({"event":"error","error":{"errorCode":"","errorDesc":"d"}})"),
              R"({ "event": "error", "brandId": "VORSK", "error": { "errorCode": "", "errorDesc": "d", )"
              R"("errorType": 1, "errorDetails": { "errorValue": "" } } })");
    EXPECT_NE(logged.find("Invalid errorType"), std::string::npos);
    // No "error" at all counts as an empty one.
    EXPECT_EQ(frame(R"({"event":"error","errorValue":5})"),
              R"({ "event": "error", "brandId": "VORSK", "error": { "errorType": 1, "errorDetails": { "errorValue": "5" } } })");
    // The top-level error value is cut to 49 characters.
    std::string longValue(60, 'v');
    EXPECT_EQ(frame(R"({"event":"error","errorValue":")" + longValue + R"(","error":{}})"),
              R"({ "event": "error", "brandId": "VORSK", "error": { "errorType": 1, "errorDetails": { "errorValue": ")"
                  + std::string(49, 'v') + R"(" } } })");
}

TEST_F(ErrorEventsTest, TextsItCannotReshapeGoOnUnchanged)
{
    // The member's JSON text, { "errorCode": 1, "errorDesc": "d..." }, is 35 characters and the description.
    std::string longError = R"({"event":"error","error":{"errorCode":1,"errorDesc":")" + std::string(465, 'd') + "\"}}";
    // With 464 letters the member is 35 + 464 = 499 characters long and is still reshaped. One
    // letter more makes 500, and the event goes on as it came.
    std::string fits = R"({"event":"error","error":{"errorCode":1,"errorDesc":")" + std::string(464, 'd') + "\"}}";
    // In order: text after the object, an object that is not closed, an array at the top, an
    // "error" that is a string, and the member that is too long. frame() also checks that each
    // call returns 0 and stores one row, so an event that cannot be reshaped is not lost.
    for (const std::string& text : {std::string(R"({"event":"error"} trailing)"), std::string(R"({"event":"error")"),
                                    std::string(R"(["error"])"), std::string(R"({"event":"error","error":"E1"})"),
                                    longError}) {
        EXPECT_EQ(frame(text), text);
    }
    EXPECT_NE(frame(fits), fits);
}

} // namespace
