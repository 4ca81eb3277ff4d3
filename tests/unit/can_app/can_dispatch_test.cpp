// The dispatcher's own handling: versions kept from their frames, the filtration skip, and
// frames that no handler takes.
#include "dispatch/can_dispatch.h"
#include "events/event_sink.h"
#include "model/cook_lanes.h"
#include "model/fryer_status.h"
#include "model/vat_status.h"
#include "requests/request_queue.h"
#include "store_test_support.h"
#include "stores/counter_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Takes at most eight bytes, the size of data. Bytes not given stay zero: {1, 0, 3} makes a frame
// of length 3 with five zero bytes behind it.
struct can_frame makeFrame(canid_t id, std::initializer_list<uint8_t> bytes)
{
    struct can_frame frame {};
    frame.can_id = id;
    frame.can_dlc = static_cast<uint8_t>(bytes.size());
    int i = 0;
    for (uint8_t b : bytes)
        frame.data[i++] = b;
    return frame;
}

TEST(Dispatch, FibVersionKeepsTheLowBytes)
{
    // The flag is shared by the whole program, so it is cleared first to show that the frame below
    // sets it.
    setFibVersionReceived(false);
    // The kept values are data[2] = 2, data[4] = 5 and data[6] = 9. The 1 in data[7] is the trap:
    // read as a 16-bit little-endian word, the build would be 0x0109 = 265.
    parseCanMessage(makeFrame(0x00E, {0, 0, 2, 0, 5, 0, 9, 1}));
    EXPECT_TRUE(isFibVersionReceived());
    BoardVersion version = getFibVersion();
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 5);
    EXPECT_EQ(version.build, 9);

    parseCanMessage(makeFrame(0x601, {0, 0, 1, 0, 2, 0, 3, 0}));
    EXPECT_EQ(getIobVersion().build, 3);
}

TEST(Dispatch, FilterModeTwoOrThreeSkipsOneFiltrationFrame)
{
    struct Case {
        uint8_t mode;
        uint8_t skip;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}};
    // The mode is data[2]. Going from 3 to 4 takes the value from 1 back to 0, so a frame must
    // also clear a skip that an earlier one set.
    for (const auto& c : cases) {
        parseCanMessage(makeFrame(0x193, {1, 0, c.mode}));
        EXPECT_EQ(skipNextFiltrationMessage, c.skip) << int(c.mode);
    }
    // Sets the skip again, since the loop ended with mode 4 and left it at 0; the 0x025 frame then
    // has something to use up.
    parseCanMessage(makeFrame(0x193, {1, 0, 3}));
    parseCanMessage(makeFrame(0x025, {1, 0, 0}));
    EXPECT_EQ(skipNextFiltrationMessage, 0) << "the next FILTRATION frame only resets the mode";
}

// Everything a handler could touch, as text: the vat records, the fryer status, the menu
// counts, the board versions, the filtration skip and the counters.
std::string modelState()
{
    std::string text;
    // The comma keeps neighbours apart: without it the values 1, 23 and 12, 3 would give the same
    // text and hide a change.
    auto add = [&text](long value) { text += std::to_string(value) + ","; };
    for (int position = 0; position < 12; ++position) {
        const VatStatus v = getVatStatusSnapshot(position);
        for (long value : {long(v.uiNo), long(v.side), long(v.positionNo), long(v.status), long(v.temp1),
                           long(v.temp2), long(v.oilState), long(v.runTime1), long(v.runTime2), long(v.temp3),
                           long(v.temp4), long(v.tpm), long(v.flagA), long(v.flagB), long(v.auxWord),
                           long(v.auxByte), long(v.auxState), long(v.predOilTpm), long(v.daysToDiscard),
                           long(v.voqsUpdate), long(v.fibResetStatus)})
            add(value);
        text += "|";
    }
    int32_t fryer[kFryerStatusValues];
    getFryerStatus(fryer);
    for (int32_t value : fryer)
        add(value);
    for (int ui = 0; ui < kMenuUis; ++ui)
        add(getMenuItemCount(ui));
    for (const BoardVersion& version : {getFibVersion(), getIobVersion()}) {
        add(version.major);
        add(version.minor);
        add(version.build);
    }
    add(isFibVersionReceived());
    add(skipNextFiltrationMessage);
    // Taken as one copy, so the values and the date text below belong to the same moment.
    const VatCounters counters = copyVatCounters();
    for (int i = 0; i < kCounterFrypots; ++i) {
        for (long value : {long(counters.cookCompleted[i]), long(counters.cookCanceled[i]),
                           long(counters.filterCompleted[i]), long(counters.filterCanceled[i]),
                           long(counters.atoCompleted[i])})
            add(value);
    }
    return text + counters.prevDisposeDateText;
}

// These counters stand at namespace scope because the sinks are lambdas without captures; each
// test resets its own before use.
std::atomic<int> vettorCommands{0};
std::atomic<int> runTimeAnswers{0};

// The tester's request and the run-time answers reach the layers above only through the sinks
// that main wires.
TEST(Dispatch, TesterRequestAndRunTimeAnswerGoToTheirSinks)
{
    vettorCommands = 0;
    runTimeAnswers = 0;
    setDispatchSinks({[] { ++vettorCommands; }, [] { ++runTimeAnswers; }});
    testing::internal::CaptureStdout();
    // Three requests go in and one is counted: 0 and 2 must be ignored, and 1 comes last so that
    // it is seen to work after them.
    for (uint8_t request : {0, 2, 1})
        parseCanMessage(makeFrame(0x541, {request}));
    parseCanMessage(makeFrame(0x183, {0, 0, 0, 0, 0, 0, 0, 0}));
    testing::internal::GetCapturedStdout();
    // Empties both sinks, which also keeps later tests from counting here.
    setDispatchSinks({});
    EXPECT_EQ(vettorCommands.load(), 1) << "only data[0] = 1 asks for a check";
    EXPECT_EQ(runTimeAnswers.load(), 1);
    parseCanMessage(makeFrame(0x541, {1}));
    EXPECT_EQ(vettorCommands.load(), 1) << "an unset sink does nothing";
}

std::atomic<int> framesQueued{0};

TEST(Dispatch, UnknownAndEmptyIdentifiersAreIgnored)
{
    // A store opened through a relative path would create its file in this folder, which the last
    // check looks for.
    storetest::WorkingDirectory directory;
    ASSERT_TRUE(directory.ready());
    std::vector<std::string> events;
    setEventSinkForTests([&events](const std::string& text) { events.push_back(text); });
    framesQueued = 0;
    setCanQueueSink([](const CanQueueMessage&) {
        ++framesQueued;
        return 1;
    });
    // Taken after the sinks are set and right before the frames, so a difference can come from the
    // frames alone.
    const std::string before = modelState();

    testing::internal::CaptureStdout();
    // The last identifier has the extended-frame flag, bit 31, set: it must not be cut down to
    // 0x001. The 0xFF bytes make a wrongly stored value stand out from zeroed fields.
    for (canid_t id : {0x000u, 0x007u, 0x027u, 0x27Du, 0x7FFu, 0x80000001u})
        parseCanMessage(makeFrame(id, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string log = testing::internal::GetCapturedStdout();

    // The event sink holds a reference to the local events vector and must be gone before the
    // vector is.
    setCanQueueSink(nullptr);
    setEventSinkForTests({});
    EXPECT_EQ(framesQueued.load(), 0) << "nothing queued for the fryer";
    EXPECT_TRUE(events.empty()) << "no event sent, first: " << (events.empty() ? "" : events.front());
    EXPECT_EQ(modelState(), before) << "nothing in the model changed";
    EXPECT_EQ(log, "") << "nothing done, so nothing logged";
    EXPECT_FALSE(std::filesystem::exists(directory.path() + "/" + kCanDbPath)) << "no store reached";
}

} // namespace
