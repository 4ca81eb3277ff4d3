// Board software-version fragments.
#include "events/version_events.h"
#include "model/sw_versions.h"
#include "model_test_support.h"
#include "request_test_support.h"
#include "services/gateway_answers.h"
#include "services/gateway_info.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

using modeltest::ModelTest;

// No test of this process may signal a real cloudagent: every UIB answer anywhere in the test
// program reaches the software type, so the stop is replaced before any test runs.
std::atomic<int> agentStops{0};
// Takes the place of the stop and does nothing but count, so the tests can tell how often a stop
// was asked for. The count is atomic, so it stays right whichever thread makes the call.
void countStop()
{
    ++agentStops;
}
// The comma expression makes the call during static initialization and then yields true. The
// constant exists to give the call a place outside any function, before the first test starts.
const bool stopperInstalled = (setCloudAgentStopperForTests(countStop), true);

// Arguments are the frypot, the board number and the three version bytes. The texts are compared
// as one list, so the order of the calls must match the order of the expected entries.
TEST_F(ModelTest, BoardVersionFragments)
{
    const uint8_t version[3] = {12, 3, 45};
    const uint8_t small[3] = {5, 1, 2};
    const uint8_t zero[3] = {0, 0, 0};
    sendBoardSwVersionToCloud(0, 1, version);
    // Boards 6 and 8 are sent twice, first with a version of all zeros, which is reported as "NA"
    // and not as "00.00.000".
    sendBoardSwVersionToCloud(0, 6, zero);
    sendBoardSwVersionToCloud(0, 6, version);
    sendBoardSwVersionToCloud(0, 8, zero);
    sendBoardSwVersionToCloud(0, 8, small);
    sendBoardSwVersionToCloud(2, 2, version);
    // The same version bytes are padded differently by board: 5, 1, 2 gives " 5.01.002" with a
    // blank for the UIB but "05.01.002" for the other boards. With 12 as the major the two formats
    // look alike, so a small major is needed to see it.
    sendBoardSwVersionToCloud(1, 2, small);
    sendBoardSwVersionToCloud(3, 3, small);
    sendBoardSwVersionToCloud(4, 4, version);
    sendBoardSwVersionToCloud(5, 5, small);
    sendBoardSwVersionToCloud(6, 7, small);
    // Board numbers 0 and 9 lie just outside the 1 to 8 used above. The eleven calls before these
    // two account for the eleven expected texts.
    sendBoardSwVersionToCloud(1, 0, small); // no fragment
    sendBoardSwVersionToCloud(1, 9, small);
    const std::string sw = "{\"state\":{\"reported\":{\"softwareVersion\":{";
    // Boards 2, 3, 4, 5 and 7 nest their item under a frypot, so their texts close with two more
    // braces than those of boards 1, 6 and 8.
    const std::string pot = sw + "\"frypots\": {\"frypotId";
    const std::vector<std::string> expected = {
        sw + "\"FIBSWVersion\": \"12.03.045\"}}}}",
        sw + "\"OQSSWVersion\": \"NA\"}}}}",
        sw + "\"OQSSWVersion\": \"12.03.045\"}}}}",
        sw + "\"IOBSWVersion\": \"NA\"}}}}",
        sw + "\"IOBSWVersion\": \"05.01.002\"}}}}",
        pot + "2\": {\"UIBSWVersion\": \"12.03.045\"}}}}}}",
        pot + "1\": {\"UIBSWVersion\": \" 5.01.002\"}}}}}}",
        pot + "3\": {\"SIBSWVersion\": \"05.01.002\"}}}}}}",
        pot + "4\": {\"SIBSWVersion\": \"12.03.045\"}}}}}}",
        pot + "5\": {\"VIBSWVersion\": \"05.01.002\"}}}}}}",
        pot + "6\": {\"BIBSWVersion\": \"05.01.002\"}}}}}}",
    };
    EXPECT_EQ(sent, expected);
    // The comparison above covers the exact characters; this also shows that the nesting of each
    // text closes properly.
    for (const std::string& text : sent) {
        EXPECT_TRUE(modeltest::isJson(text)) << text;
    }
}

} // namespace

namespace {

// Stops in the middle of the frypot key. A test appends the frypot number, the board's item and
// six closing braces.
const std::string kPot = "{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId";

// Board versions against a fryer of one full-vat UI (frypot 1) and one split UI (frypots 2, 3),
// with the stored tag and the cloud-agent stop in the test's hands.
class BoardVersionTest : public ModelTest {
protected:
    // Plays the persistent tag. A write changes it, so a later message in the same test is
    // compared with what the earlier one stored.
    uint8_t storedTag = 1;
    // When false, the reader reports failure with 0, although it still fills in the tag.
    bool tagReadable = true;
    // Every text handed to the store, in order, so a needless second write shows up as an extra
    // entry.
    std::vector<std::string> tagWrites;
    // The stop count belongs to the whole process and is never set back, so each test measures
    // from its own starting point.
    int stopsAtStart = 0;

    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_TRUE(stopperInstalled);
        setCloudAgentStopperForTests(countStop); // another test may have replaced it
        // The software type and the collected board versions outlive a test. Without this reset
        // the start value of the type would depend on which test ran before.
        resetSwVersionsForTests();
        // Both functions capture this fixture, so they must be taken out again in TearDown, before
        // the object is gone.
        setSoftwareTagStoreForTests(
            [this](uint8_t& tag) {
                // Set even when the read is to fail, so that a caller using the value despite the
                // 0 would be noticed.
                tag = storedTag;
                return tagReadable ? 1 : 0;
            },
            [this](const char* text) {
                tagWrites.emplace_back(text);
                // The tag is written as decimal text and read as a number. std::stoi throws on
                // text without a number, which would fail the test.
                storedTag = static_cast<uint8_t>(std::stoi(text));
                return 1;
            });
        stopsAtStart = agentStops.load();
        setUpFryer({1, 2});
    }
    void TearDown() override
    {
        // Empty functions drop the ones that point into this fixture.
        setSoftwareTagStoreForTests({}, {});
        resetSwVersionsForTests();
        ModelTest::TearDown();
    }
    // Stops since SetUp, whatever earlier tests have added to the process-wide count.
    int stops() const { return agentStops.load() - stopsAtStart; }
};

// The majors sit on the edges of each group: 20 and 29 give type 2 but 19 and 30 give 1; 1 and 5
// give type 3 but 0 and 6 give 1; 17 gives 4 between 16 and 18, which give 1. Type 1 is also the
// answer for majors outside the groups, such as 200.
TEST(SoftwareType, TableOfMajors)
{
    const struct {
        uint8_t major;
        uint8_t type;
    } cases[] = {{10, 1}, {12, 1}, {14, 1}, {20, 2}, {29, 2}, {1, 3}, {5, 3}, {17, 4},
                 {7, 1},  {15, 1}, {16, 1}, {18, 1}, {19, 1}, {30, 1}, {6, 1}, {200, 1}, {0, 1}};
    // The major is cast for the message because a uint8_t would be printed as a character.
    for (const auto& c : cases)
        EXPECT_EQ(softwareTypeForMajor(c.major), c.type) << "major " << int(c.major);
}

// The numbers end up as targets of a signal, and kill() gives 0 and negative values a wider
// meaning: a process group or every process. Process 1 is init. Hence a word counts only if it is
// a plain number above 1.
TEST(SoftwareType, PidofLineGivesOnlyPlainPidsAboveOne)
{
    EXPECT_EQ(parsePidofLine("4242"), (std::vector<pid_t>{4242}));
    EXPECT_EQ(parsePidofLine("31 7 1200"), (std::vector<pid_t>{31, 7, 1200}));
    EXPECT_EQ(parsePidofLine(""), std::vector<pid_t>{});
    // Only 33 survives: 1 and 0 are too small, -5 has a sign, 12a and ; are not plain numbers, and
    // 99999999999 does not fit a 32-bit pid_t. A bad word is skipped without ending the line.
    EXPECT_EQ(parsePidofLine("1 0 -5 12a ; 99999999999 33"), (std::vector<pid_t>{33}));
}

TEST_F(BoardVersionTest, UibOfANewEditionStoresTheTagAndStopsTheAgentOnce)
{
    // Differs from type 1, which major 12 gives, so the first UIB counts as a change.
    storedTag = 2;
    // Arguments are the three version numbers, the UI counted from 1, and the board as a bit: 1
    // UIB, 2 VIB, 4 first SIB, 8 second SIB, 16 BIB.
    processUiVersionMessage(12, 3, 45, 1, 1);
    EXPECT_EQ(getSoftwareType(), 1);
    EXPECT_EQ(tagWrites, std::vector<std::string>{"1"});
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(sent, std::vector<std::string>{kPot + "1\": {\"UIBSWVersion\": \"12.03.045\"}}}}}}"});

    // The same edition again, from either UI: nothing stored, nothing stopped.
    processUiVersionMessage(13, 0, 1, 2, 1);
    // Major 13 also gives type 1, and the fake store has held 1 since the first write. The
    // comparison is by type, so a different version of the same edition changes nothing.
    EXPECT_EQ(tagWrites.size(), 1U);
    EXPECT_EQ(stops(), 1);

    // Major 17 is edition 4: a change again.
    processUiVersionMessage(17, 1, 2, 1, 1);
    EXPECT_EQ(getSoftwareType(), 4);
    EXPECT_EQ(tagWrites, (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(stops(), 2);
}

TEST_F(BoardVersionTest, NoStoredTagYetStopsTheAgentAtTheFirstUib)
{
    // 0 equals none of the types 1 to 4, so whatever edition answers first is a change.
    storedTag = 0;
    processUiVersionMessage(22, 0, 3, 1, 1);
    EXPECT_EQ(getSoftwareType(), 2);
    EXPECT_EQ(tagWrites, std::vector<std::string>{"2"});
    EXPECT_EQ(stops(), 1);
    processUiVersionMessage(22, 0, 3, 1, 1);
    // The first message stored 2, so its repetition finds a matching tag and asks for no further
    // stop.
    EXPECT_EQ(stops(), 1);
}

TEST_F(BoardVersionTest, OnlyANonZeroUibMajorTouchesTheSoftwareType)
{
    // With 3 stored, an accepted major 12 would write "1" and ask for a stop. The empty write list
    // and the zero stops are therefore what shows that each message was passed over; the type
    // alone would read 1 either way.
    storedTag = 3;
    processUiVersionMessage(0, 3, 45, 1, 1);  // major 0: ignored
    processUiVersionMessage(12, 3, 45, 1, 2); // a VIB major is not an edition
    processUiVersionMessage(12, 3, 45, 1, 16);
    processUiVersionMessage(12, 3, 45, 7, 1); // no UI 7
    processUiVersionMessage(12, 3, 45, 0, 1);
    EXPECT_EQ(getSoftwareType(), 1); // the start value
    EXPECT_TRUE(tagWrites.empty());
    EXPECT_EQ(stops(), 0);
}

TEST_F(BoardVersionTest, UnreadableTagCountsAsNoneStored)
{
    storedTag = 3;
    // The reader still delivers 3, the very type that major 3 gives. Only its failure result can
    // lead to the write and the stop expected below.
    tagReadable = false;
    processUiVersionMessage(3, 0, 0, 1, 1);
    EXPECT_EQ(getSoftwareType(), 3);
    EXPECT_EQ(tagWrites, std::vector<std::string>{"3"});
    EXPECT_EQ(stops(), 1);
}

TEST_F(BoardVersionTest, FragmentsGoToTheFrypotsOfTheBoard)
{
    processUiVersionMessage(5, 1, 2, 2, 1);   // UIB of the split UI: both frypots
    processUiVersionMessage(2, 1, 7, 2, 2);   // VIB: both
    processUiVersionMessage(3, 0, 11, 2, 4);  // first SIB: frypot 2
    processUiVersionMessage(3, 0, 12, 2, 8);  // second SIB: frypot 3
    processUiVersionMessage(4, 5, 6, 2, 16);  // BIB: both
    processUiVersionMessage(2, 1, 7, 1, 2);   // VIB of the full-vat UI: frypot 1 only
    processUiVersionMessage(3, 0, 11, 1, 4);  // a first SIB of a full vat has no frypot
    processUiVersionMessage(9, 9, 9, 1, 32);  // unknown board: nothing
    // A message for a board shared by both halves of the split UI yields two texts, lower frypot
    // first. The last two calls add nothing to the list.
    const std::vector<std::string> expected = {
        kPot + "2\": {\"UIBSWVersion\": \" 5.01.002\"}}}}}}",
        kPot + "3\": {\"UIBSWVersion\": \" 5.01.002\"}}}}}}",
        kPot + "2\": {\"VIBSWVersion\": \"02.01.007\"}}}}}}",
        kPot + "3\": {\"VIBSWVersion\": \"02.01.007\"}}}}}}",
        kPot + "2\": {\"SIBSWVersion\": \"03.00.011\"}}}}}}",
        kPot + "3\": {\"SIBSWVersion\": \"03.00.012\"}}}}}}",
        kPot + "2\": {\"BIBSWVersion\": \"04.05.006\"}}}}}}",
        kPot + "3\": {\"BIBSWVersion\": \"04.05.006\"}}}}}}",
        kPot + "1\": {\"VIBSWVersion\": \"02.01.007\"}}}}}}",
    };
    EXPECT_EQ(sent, expected);
    // Messages count UIs from 1, this function from 0, so index 1 is UI 2.
    const UiBoardVersions split = getUiBoardVersions(1);
    // The arrays are copied into vectors because comparing arrays directly would compare their
    // addresses.
    EXPECT_EQ(std::vector<uint8_t>(split.uib, split.uib + 3), (std::vector<uint8_t>{5, 1, 2}));
    EXPECT_EQ(std::vector<uint8_t>(split.sibFirst, split.sibFirst + 3), (std::vector<uint8_t>{3, 0, 11}));
    EXPECT_EQ(std::vector<uint8_t>(split.sibSecond, split.sibSecond + 3), (std::vector<uint8_t>{3, 0, 12}));
    EXPECT_EQ(std::vector<uint8_t>(split.bib, split.bib + 3), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(BoardVersionTest, CompletenessBits)
{
    // The full-vat UI: UIB, VIB and the second SIB make it complete.
    processUiVersionMessage(12, 3, 45, 1, 1);
    processUiVersionMessage(2, 1, 7, 1, 2);
    // UIB and VIB give 1 + 2 = 3, still short of the 8 for the SIB.
    EXPECT_EQ(isUiSwVersionComplete(0), 0);
    processUiVersionMessage(3, 0, 12, 1, 8);
    EXPECT_EQ(getUiBoardVersions(0).received, 11);
    EXPECT_EQ(isUiSwVersionComplete(0), 1);
    // Its BIB answering as well makes 27: no longer complete.
    processUiVersionMessage(1, 0, 0, 1, 16);
    // 11 + 16 = 27. Completeness is a comparison with the exact value, not a test that the needed
    // bits are among those set.
    EXPECT_EQ(getUiBoardVersions(0).received, 27);
    EXPECT_EQ(isUiSwVersionComplete(0), 0);
    clearUiSwVersionFlags(0);
    EXPECT_EQ(getUiBoardVersions(0).received, 0);

    // The split UI needs both SIBs; a major of 0 sets no bit.
    processUiVersionMessage(12, 3, 45, 2, 1);
    processUiVersionMessage(2, 1, 7, 2, 2);
    processUiVersionMessage(3, 0, 12, 2, 8);
    EXPECT_EQ(isUiSwVersionComplete(1), 0);
    processUiVersionMessage(0, 0, 11, 2, 4);
    EXPECT_EQ(isUiSwVersionComplete(1), 0);
    processUiVersionMessage(3, 0, 11, 2, 4);
    // The value is 11 and not 15 although four boards have answered: in a split UI the two SIBs
    // together account for the single 8.
    EXPECT_EQ(getUiBoardVersions(1).received, 11);
    EXPECT_EQ(isUiSwVersionComplete(1), 1);

    // A UIB of major 0 leaves its bit unset.
    clearUiSwVersionFlags(0);
    processUiVersionMessage(0, 3, 45, 1, 1);
    processUiVersionMessage(2, 1, 7, 1, 2);
    processUiVersionMessage(3, 0, 12, 1, 8);
    // Only VIB and SIB count here: 2 + 8 = 10.
    EXPECT_EQ(getUiBoardVersions(0).received, 10);
    EXPECT_EQ(isUiSwVersionComplete(0), 0);

    // An index just below or above the six UIs is answered with "not complete".
    EXPECT_EQ(isUiSwVersionComplete(-1), 0);
    EXPECT_EQ(isUiSwVersionComplete(6), 0);
}

// The gateway's answer to a VERSION_REQUEST: IP address (kind 1), version (kind 0) and MAC
// address (kind 3) of GATEWAY_INFO, in this order; in Wi-Fi mode the signal (kind 2) follows.
class VersionRequestTest : public reqtest::RequestTest {
protected:
    std::string versionPath;
    void SetUp() override
    {
        reqtest::RequestTest::SetUp();
        // mkstemp writes the final name over the X characters, so this must be a writable array
        // and not a literal.
        char name[] = "/tmp/version_txt_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the unique name is needed; the file itself stays and is opened again by name.
        close(fd);
        versionPath = name;
        // The temporary stream is closed at the end of this statement, so the line is on disk
        // before anything reads it.
        std::ofstream(versionPath) << "SUI_SOFTWARE_VERSION=3.4.5\n";
        setVersionFilePathForTests(versionPath.c_str());
    }
    void TearDown() override
    {
        // The path is process-wide, so the usual one is put back before the temporary file goes.
        setVersionFilePathForTests("/opt/pellor/can_app/config/version.txt");
        std::remove(versionPath.c_str());
        reqtest::RequestTest::TearDown();
    }
    // Reduces the captured frames to their first data byte, the kind, and checks on the way that
    // each has the gateway's id. EXPECT is used because ASSERT cannot return from a function with
    // a result.
    static std::vector<int> kinds()
    {
        std::vector<int> result;
        for (const reqtest::Frame& f : reqtest::frames()) {
            EXPECT_EQ(f.id, 0x175U);
            result.push_back(f.data[0]);
        }
        return result;
    }
};

TEST_F(VersionRequestTest, AnswersWithAddressVersionAndMacInOrder)
{
    struct can_frame request = modeltest::frame(0x02A, {0, 0, 0, 0});
    processVersionRequestMessage(request);
    // With 0 in byte 3 the message asks for nothing: neither a frame nor a cloud event may follow.
    EXPECT_TRUE(reqtest::frames().empty());
    EXPECT_TRUE(reqtest::events().empty());

    request.data[3] = 1;
    processVersionRequestMessage(request);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 0, 3}));
    const std::vector<reqtest::Frame> frames = reqtest::frames();
    ASSERT_EQ(frames.size(), 3U);
    // Kind 0, then the numbers of "3.4.5" from the version file, one byte each.
    EXPECT_EQ(frames[1], reqtest::frame(0x175, 5, {0, 3, 4, 5, 0}));
    // The same request also reports the version to the cloud, there as text.
    EXPECT_EQ(reqtest::events(),
              std::vector<std::string>{"{\"state\":{\"reported\":{\"softwareVersion\":{\"SUISWVersion\": \"3.4.5\"}}}}"});
}

TEST_F(VersionRequestTest, WifiModeAddsOnlyTheSignal)
{
    reqtest::configureFryer({1}, "WI-FI");
    struct can_frame request = modeltest::frame(0x02A, {0, 0, 0, 1});
    processVersionRequestMessage(request);
    std::vector<int> got = kinds();
    // The iterator range below reaches three elements in, so the length must be known first.
    ASSERT_GE(got.size(), 3U);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 3), (std::vector<int>{1, 0, 3}));
    // How many signal frames follow is left open, even none; what is ruled out is another kind
    // after the first three.
    for (size_t i = 3; i < got.size(); ++i)
        EXPECT_EQ(got[i], 2);
}

} // namespace
