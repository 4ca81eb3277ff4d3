// Request senders: frames byte for byte, their waits and repeats, and the early end on a stop.
#include <algorithm>
#include <fstream>

#include "can_app/request_test_support.h"
#include "dispatch/can_dispatch.h"
#include "main/supervision.h"
#include "requests/can_requests.h"
#include "requests/fryer_commands.h"

using namespace std::chrono_literals;
using reqtest::frame;
using reqtest::frames;
using reqtest::sleeps;

namespace {

// The restart flag and the FIB version flag are global and outlive a test. Clearing them here,
// before the base class tears down, keeps one test's stop or answer from ending the waits of the
// next.
class CanRequestsTest : public reqtest::RequestTest {
protected:
    void TearDown() override
    {
        setRestartRequested(0);
        setFibVersionReceived(false);
        reqtest::RequestTest::TearDown();
    }
};

TEST_F(CanRequestsTest, SingleFrameRequestsAreQueuedByteForByte)
{
    struct Case {
        const char* name;
        int (*send)();
        reqtest::Frame expected;
    };
    // Lambdas that capture nothing convert to the plain function pointer in Case, which lets
    // senders with arguments share the table. The tester answer row returns 1 from its own lambda,
    // so for that row only the frame is a real check.
    const Case cases[] = {
        {"system config", requestSystemCfgInfo, frame(0x042, 1, {0x3F})},
        {"OQS settings of UI 1", requestOqsFilterSettingsUi1, frame(0x15F, 8, {1})},
        {"IOB version", requestIobVersion, frame(0x602, 0, {})},
        {"date", [] { return requestDate(1); }, frame(0x039, 1, {0x01})},
        {"run time UI 3", [] { return requestFryerRunTimeStatus(0x04); }, frame(0x17E, 1, {0x04})},
        {"TPM UI 6", [] { return requestTpmStatus(0x20); }, frame(0x177, 1, {0x20})},
        {"tester answer", [] { VT_sendNegativeresponseparams(4, 0); return 1; }, frame(0x542, 5, {4, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that the size check below counts the frames of this sender
        // alone.
        reqtest::capture().frames.clear();
        EXPECT_EQ(c.send(), 1) << c.name;
        // Must be an ASSERT: the next line indexes element 0, which does not exist when nothing
        // was queued.
        ASSERT_EQ(frames().size(), 1u) << c.name;
        EXPECT_EQ(frames()[0], c.expected) << c.name;
    }
    EXPECT_TRUE(reqtest::capture().paddingClean);
}

TEST_F(CanRequestsTest, FailedQueuePutIsReported)
{
    // One failure for each of the two calls. A sender that repeated the put by itself would use up
    // both, and the second call would then return 1.
    reqtest::capture().failuresLeft = 2;
    EXPECT_EQ(requestSystemCfgInfo(), 0);
    EXPECT_EQ(requestTpmStatus(1), 0);
    EXPECT_TRUE(frames().empty());
}

TEST_F(CanRequestsTest, RoundsAskSevenMasksOneSecondApart)
{
    requestAllTpmStatus();
    requestAllFryerRunTimeStatus();
    std::vector<reqtest::Frame> expected;
    for (uint32_t id : {0x177u, 0x17Eu})
        for (uint8_t mask = 1; mask <= 0x40; mask = static_cast<uint8_t>(mask << 1))
            expected.push_back(frame(id, 1, {mask}));
    EXPECT_EQ(frames(), expected);
    // Two rounds of seven masks make 14 pauses, so a pause also follows the last mask of each
    // round.
    EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>(14, 1000ms));
}

TEST_F(CanRequestsTest, UiMaskAndFrypotLookup)
{
    // UI n maps to bit n - 1, so 6 gives 1 << 5 = 0x20. Numbers outside 1 to 8 give 0, a mask that
    // addresses no UI.
    EXPECT_EQ(uiMaskFromNumber(0), 0);
    EXPECT_EQ(uiMaskFromNumber(1), 0x01);
    EXPECT_EQ(uiMaskFromNumber(6), 0x20);
    EXPECT_EQ(uiMaskFromNumber(8), 0x80);
    EXPECT_EQ(uiMaskFromNumber(9), 0);

    // UI 1 full, UI 2 split, UI 3 full: frypots 1 (position 1), 2 (2), 3 (3), 4 (5).
    reqtest::configureFryer({1, 2, 1});
    // In these rows position equals 2 * (UI - 1) + side, and a full UI takes side 1 only. Frypot 4
    // sits on UI 3, which is full: 2 * 2 + 1 = 5. Position 4 therefore stays unused, and ids and
    // positions drift apart.
    struct Case {
        long id;
        bool found;
        int position;
        uint8_t uiBit;
        uint8_t side;
    };
    const Case cases[] = {
        {1, true, 1, 0x01, 1}, {2, true, 2, 0x02, 0}, {3, true, 3, 0x02, 1},
        {4, true, 5, 0x04, 1}, {0, false, 0, 0, 0},   {5, false, 0, 0, 0}, {-1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FrypotLocation location{};
        ASSERT_EQ(findFrypot(c.id, location), c.found) << c.id;
        // Rows that are not found carry zeros only to fill the struct; what the lookup leaves in
        // location after a miss is not checked.
        if (!c.found)
            continue;
        EXPECT_EQ(location.position, c.position) << c.id;
        EXPECT_EQ(location.uiBit, c.uiBit) << c.id;
        EXPECT_EQ(location.side, c.side) << c.id;
    }
}

// A fryer that answers: the menu info request of UI n gets answerCounts[n - 1] items (the
// last entry for higher UIs), every detail a name. The count arrives as MENU_INFO does.
std::vector<int> answerCounts;
// Used for every UI as long as answerCounts is empty. The fixture resets neither of the two, so a
// test sets the one it relies on.
int answerCount = 0;
// Installed as the onSleep hook, so it runs inside the sender's own pause: after a frame is queued
// and before the sender looks for the answer. It replies to the last captured frame only.
void answerMenuRequests()
{
    std::vector<reqtest::Frame> sent = frames();
    if (sent.empty())
        return;
    const reqtest::Frame& last = sent.back();
    int ui = last.data[0] == 1 ? 0 : last.data[0] == 2 ? 1 : -1;
    if (last.id == 0x18A) {
        // The empty check comes first because size() - 1 would wrap on an empty vector. A mask
        // other than 1 or 2 has ui = -1, which as size_t is the largest value, so std::min picks
        // the last entry.
        int count = answerCounts.empty() ? answerCount
                                         : answerCounts[std::min<size_t>(size_t(ui), answerCounts.size() - 1)];
        processMenuItemCountMessage(last.data[0], static_cast<uint8_t>(count));
    } else if (last.id == 0x18C) {
        setMenuNameComplete(ui, last.data[1], 1);
    }
}

TEST_F(CanRequestsTest, MenuRequestAsksEveryItemOfEveryUi)
{
    reqtest::configureFryer({1, 1});
    answerCount = 2;
    reqtest::capture().onSleep = answerMenuRequests;
    requestMenuInfo();
    // UI 1 is finished, count and both item indexes, before UI 2 is asked. No frame repeats,
    // because the hook answers each one in the first pause after it.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x18A, 1, {1}), frame(0x18C, 2, {1, 0}),
                                                     frame(0x18C, 2, {1, 1}), frame(0x18A, 1, {2}),
                                                     frame(0x18C, 2, {2, 0}), frame(0x18C, 2, {2, 1})}));
}

TEST_F(CanRequestsTest, EmptyMenuIsAnAnswerAndEndsTheRequestForThatUi)
{
    reqtest::configureFryer({1, 1});
    answerCounts = {0, 1};
    // A stop request ends the test should the empty answer be taken for silence.
    reqtest::capture().onSleep = [] {
        answerMenuRequests();
        if (sleeps().size() > 20)
            setRestartRequested(1);
    };
    requestMenuInfo();
    // A vector left filled would override answerCount in later tests that use the same hook.
    answerCounts.clear();
    // Two UIs with one item between them need far fewer than 20 pauses, so a flag still at 0 shows
    // that the request ended by itself and not through the hook.
    EXPECT_EQ(isRestartRequested(), 0) << "the request kept waiting for UI 1";
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x18A, 1, {1}), frame(0x18A, 1, {2}),
                                                     frame(0x18C, 2, {2, 0})}));
}

TEST_F(CanRequestsTest, UiThatNeverAnswersIsStillWaitedFor)
{
    reqtest::configureFryer({1});
    // A count left from an earlier answer is no answer to this request.
    processMenuItemCountMessage(0x01, 3);
    reqtest::capture().onSleep = [] {
        // The pause is already recorded when the hook runs, so size 5 means the fifth pause is in
        // progress. Five requests have gone out by then, and the sixth is held back by the flag.
        if (sleeps().size() == 5)
            setRestartRequested(1);
    };
    requestMenuInfo();
    // Had the old count of 3 been accepted, 0x18C detail requests would appear here instead of
    // repeated count requests.
    EXPECT_EQ(frames(), std::vector<reqtest::Frame>(5, frame(0x18A, 1, {1})));
}

TEST_F(CanRequestsTest, MenuDetailsStopAtTheNameTable)
{
    reqtest::configureFryer({1});
    answerCount = 200;
    reqtest::capture().onSleep = answerMenuRequests;
    requestMenuInfo();
    std::vector<reqtest::Frame> sent = frames();
    // One count request plus one detail request for each table entry. Item indexes start at 0, so
    // the last one asked is maxMenuItems - 1, although the fryer reported 200.
    ASSERT_EQ(sent.size(), 1u + maxMenuItems);
    EXPECT_EQ(sent.back(), frame(0x18C, 2, {1, maxMenuItems - 1}));
}

TEST_F(CanRequestsTest, MenuItemWithoutAnswerIsAskedAgainAfterSixLooks)
{
    reqtest::configureFryer({1});
    // Stores the count directly, so the details can be requested without a 0x18A exchange. Index 0
    // belongs to the UI addressed by the 1 passed to requestMenuDetails.
    setMenuItemCount(0, 1);
    int looks = 0;
    // The hook captures nothing and reaches the local counter through this static pointer. It is
    // set again on each run, because the static outlives the local it points to.
    static int* looksSeen;
    looksSeen = &looks;
    // The name completes at the 8th look: one full round of six, then two of the second.
    reqtest::capture().onSleep = [] {
        if (++*looksSeen == 8)
            setMenuNameComplete(0, 0, 1);
    };
    requestMenuDetails(1);
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x18C, 2, {1, 0}), frame(0x18C, 2, {1, 0})}));
    // Six looks of 100 ms follow the first request and two follow the repeat, so an unanswered
    // item is asked again after 600 ms.
    EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>(8, 100ms));
}

TEST_F(CanRequestsTest, UnqueuedMenuRequestIsRetriedAfterAPause)
{
    reqtest::configureFryer({1});
    answerCount = 0; // never answers, a restart request ends the wait
    reqtest::capture().failuresLeft = 1;
    reqtest::capture().onSleep = [] {
        if (sleeps().size() == 3)
            setRestartRequested(1);
    };
    requestMenuInfo();
    // The failed put leaves no frame and is followed by the shorter retry path's own pause,
    // requeuePause. The next two puts succeed and each waits the normal second, hence three pauses
    // but two frames.
    EXPECT_EQ(sleeps()[0], requeuePause);
    EXPECT_EQ(sleeps()[1], 1000ms);
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x18A, 1, {1}), frame(0x18A, 1, {1})}));
}

TEST_F(CanRequestsTest, FibVersionIsAskedEveryTwoSecondsUntilItArrives)
{
    reqtest::capture().onSleep = [] {
        if (sleeps().size() == 3)
            setFibVersionReceived(true);
    };
    requestFibSoftwareVersion();
    EXPECT_EQ(frames(), std::vector<reqtest::Frame>(3, frame(0x02A, 4, {0, 0, 0, 1})));
    EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>(3, 2000ms));
}

TEST_F(CanRequestsTest, WaitsForTheFryerEndOnAStopRequest)
{
    // A fryer that never answers: every wait ends once a restart or the close request comes.
    reqtest::configureFryer({1});
    // Set before the calls, so each sender has to look at the flag before its first frame and not
    // only after a pause.
    setRestartRequested(1);
    requestFibSoftwareVersion();
    requestMenuInfo();
    requestSwVersion();
    EXPECT_TRUE(frames().empty());
    // Cleared so that the close file alone has to end the requests in the second half.
    setRestartRequested(0);

    const char* closeFile = "/tmp/reqtest_close_request";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before any sender looks for it.
    std::ofstream(closeFile).put('\n');
    setCloseRequestPath(closeFile);
    requestFibSoftwareVersion();
    requestMenuInfo();
    EXPECT_TRUE(frames().empty());
    std::remove(closeFile);
}

TEST_F(CanRequestsTest, SoftwareVersionsGiveUpAfterFourRounds)
{
    reqtest::configureFryer({1, 1});
    requestSwVersion();
    std::vector<reqtest::Frame> expected;
    for (uint8_t ui : {1, 2})
        for (int round = 0; round < 4; ++round)
            for (uint8_t code : {1, 2, 4, 8, 16})
                expected.push_back(frame(0x127, 2, {ui, code}));
    EXPECT_EQ(frames(), expected);
    // Each round lasts 1 + 1 + 1 + 2 = 5 seconds. Two UIs with four rounds of four pauses give the
    // 32 expected; only the first round is compared pause by pause.
    std::vector<std::chrono::milliseconds> roundSleeps{1000ms, 1000ms, 1000ms, 2000ms};
    ASSERT_EQ(sleeps().size(), 32u);
    EXPECT_TRUE(std::equal(roundSleeps.begin(), roundSleeps.end(), sleeps().begin()));
}

} // namespace
