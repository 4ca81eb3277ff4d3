// Vat frame decoders and the frypotStatus check, with the texts compared whole.
#include "model_test_support.h"

#include <array>
#include <string>

namespace {

using modeltest::frame;
using modeltest::ModelTest;

// The frypotStatus text with the 20 fields after code, STOREID 77 and the fixed epoch.
std::string frypotText(const std::array<int, 20>& f)
{
    // The order of f, as the tests below fix it: f[0] is 0 after setCanCommLost(0) and 1 without
    // that call, f[1] the frypot, f[2] the reported status, f[3] to f[6] temp2, temp1, temp3 and
    // temp4, f[7] and f[8] flagA and flagB, f[9] auxWord, f[10] auxByte, f[12] and f[13] the run
    // times, f[14] the TPM, f[15] the average, f[16] to f[18] the two oil quality numbers and
    // voqsUpdate, f[19] the FIB reset status.
    std::string logData = "0,77," + std::to_string(modeltest::kEpoch);
    for (int v : f) {
        logData += ','; // not "," + string: GCC 12 -Wrestrict misfires on it in Release
        logData += std::to_string(v);
    }
    return "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"event\":\"frypotStatus\",\"logData\":\"" + logData +
           "\"}";
}

// Six 9-bit values packed little-endian into data[0..6].
struct can_frame temperatures(canid_t id, const std::array<uint16_t, 6>& values)
{
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) {
        // Value k starts at bit 9 * k, so values[1] = 1 sets bit 9, which is bit 1 of data[1].
        bits |= static_cast<uint64_t>(values[k] & 0x1FF) << (9 * k);
    }
    struct can_frame f = frame(id, {});
    f.can_dlc = 8;
    for (int i = 0; i < 7; ++i) {
        f.data[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return f;
}

// UI n owns the records at positions 2 * (n - 1) and the one after it. A full vat reports from the
// second record of its UI, so UI 1 uses position 1 and position 0 has no frypot.
class VatStatusTest : public ModelTest {
protected:
    // One full vat on UI 1 (frypot 1 at position 1) and a split UI 2 (frypots 2, 3 at 2, 3).
    void SetUp() override
    {
        ModelTest::SetUp();
        setUpFryer({1, 2});
    }

    void check(int position) { sendvatstatusruntimepacket(position); }
};

// Several codes share one internal status, and a code outside the table passes through as a signed
// byte: 13 stays 13, while 200 becomes 200 - 256 = -56.
TEST(VatDecoders, StatusCodeTable)
{
    const struct {
        uint8_t code;
        int32_t internal;
    } cases[] = {{0, 7},   {1, 8},    {2, 1},   {3, 2},     {4, 2},     {5, 2},   {12, 2}, {6, 4},
                 {8, 4},   {11, 4},   {7, 5},   {9, 3},     {10, 6},    {13, 13}, {64, 64}, {127, 127},
                 {128, -128}, {200, -56}, {255, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(mapVatStatusCode(c.code), c.internal) << int(c.code);
    }
}

// uiBitToNumber wants exactly one of the six UI bits and gives 0 otherwise. uiNumberFromMask drops
// the two top bits first and gives 7 when no single UI bit is left: 0xE0 leaves 0x20, which is UI
// 6.
TEST(VatDecoders, UiNumbering)
{
    const struct {
        uint8_t byte;
        uint8_t fromBit;
        uint8_t fromMask;
    } cases[] = {{1, 1, 1},    {2, 2, 2},     {4, 3, 3},   {8, 4, 4}, {16, 5, 5}, {32, 6, 6},
                 {0, 0, 7},    {3, 0, 7},     {64, 0, 7},  {0x41, 0, 1}, {0xE0, 0, 6}, {0xFF, 0, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(uiBitToNumber(c.byte), c.fromBit) << int(c.byte);
        EXPECT_EQ(uiNumberFromMask(c.byte), c.fromMask) << int(c.byte);
    }
    EXPECT_EQ(uiNumberToBit(1), 1);
    EXPECT_EQ(uiNumberToBit(6), 32);
    EXPECT_EQ(uiNumberToBit(0), 0);
    EXPECT_EQ(uiNumberToBit(7), 0);
}

// The frame interleaves the two records of a UI: temp1 of both, then temp3 of both, then temp2 of
// both.
TEST_F(VatStatusTest, NineBitTemperaturePacking)
{
    const std::array<std::array<uint16_t, 6>, 4> sets = {{
        {0, 1, 0, 0, 0, 0}, // only bit 9 of the bit string
        {511, 0, 511, 0, 511, 0},
        {1, 2, 3, 4, 5, 6},
        {300, 511, 256, 170, 85, 480},
    }};
    for (const auto& values : sets) {
        processVatTemperaturesMessage(temperatures(0x010, values)); // UI 2
        const VatStatus first = getVatStatusSnapshot(2);
        const VatStatus second = getVatStatusSnapshot(3);
        EXPECT_EQ(first.temp1, values[0]);
        EXPECT_EQ(second.temp1, values[1]);
        EXPECT_EQ(first.temp3, values[2]);
        EXPECT_EQ(second.temp3, values[3]);
        EXPECT_EQ(first.temp2, values[4]);
        EXPECT_EQ(second.temp2, values[5]);
    }
    // Bit 9 alone: 1 in the second record's temp1 and 0 everywhere else, UI 2's records only.
    processVatTemperaturesMessage(temperatures(0x010, {0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(getVatStatusSnapshot(3).temp1, 1);
    EXPECT_EQ(getVatStatusSnapshot(2).temp1, 0);
    EXPECT_EQ(getVatStatusSnapshot(0).temp1, 0);

    // Read little-endian the bytes are 0x0203FF: the low nine bits are 0x1FF = 511, and the rest
    // shifted right by 9 is 0x101 = 257.
    processVatExtraTemperatureMessage(frame(0x016, {0xFF, 0x03, 0x02})); // bits 0-8 511, 9-17 257
    EXPECT_EQ(getVatStatusSnapshot(2).temp4, 511);
    EXPECT_EQ(getVatStatusSnapshot(3).temp4, 257);
}

TEST_F(VatStatusTest, ByteOrdersOfRunTimeTpmAndAuxWord)
{
    // Run times are high byte first, unlike the temperatures, and the second record leads: bytes 0
    // to 3 go to position 3.
    processRunTimeStatusMessage(frame(0x181, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(getVatStatusSnapshot(3).runTime1, 0x0102);
    EXPECT_EQ(getVatStatusSnapshot(3).runTime2, 0x0304);
    EXPECT_EQ(getVatStatusSnapshot(2).runTime1, 0x0506);
    EXPECT_EQ(getVatStatusSnapshot(2).runTime2, 0x0708);

    // Here the first record leads: its state, its TPM high byte first (0x012C = 300), the same for
    // the second record, then the two oil bytes.
    processTpmStatusMessage(frame(0x179, {1, 0x01, 0x2C, 1, 0x00, 0x0B, 2, 1}));
    EXPECT_EQ(getVatStatusSnapshot(2).tpm, 300);
    EXPECT_EQ(getVatStatusSnapshot(3).tpm, 11);

    // Byte 0 picks the record: 0 is the first, and 5 shows that the second is not bound to the
    // value 1.
    processVatAuxWordMessage(frame(0x24E, {0, 0, 0, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(getVatStatusSnapshot(2).auxWord, 0x1234);
    processVatAuxWordMessage(frame(0x24E, {5, 0, 0, 0, 0, 0xAB, 0xCD}));
    EXPECT_EQ(getVatStatusSnapshot(3).auxWord, 0xABCD);
}

TEST_F(VatStatusTest, VatSelectorsAndDroppedFrames)
{
    // Bit 0x40 selects the first record of the UI, bit 0x80 has no effect, and the low six bits
    // must hold exactly one UI bit. So 0x60 is UI 6, first record, position 10, while 0x40 names
    // no UI and 0x43 names two.
    const struct {
        uint8_t byte0;
        int position; // -1: dropped
    } auxState[] = {{0x42, 2}, {0xC2, 2}, {0x02, 3}, {0x82, 3}, {0x40, -1}, {0x43, -1}, {0x60, 10}};
    for (const auto& c : auxState) {
        resetVatStatusForTests();
        processVatAuxStateMessage(frame(0x031, {c.byte0, 9}));
        for (int p = 0; p < kVatPositions; ++p) {
            EXPECT_EQ(getVatStatusSnapshot(p).auxState, p == c.position ? 9 : 0) << int(c.byte0) << " " << p;
        }
    }

    processVatFlagsMessage(frame(0x024, {2, 0, 1, 7, 2}));
    EXPECT_EQ(getVatStatusSnapshot(2).flagA, 0);
    EXPECT_EQ(getVatStatusSnapshot(3).flagA, 1);
    EXPECT_EQ(getVatStatusSnapshot(2).flagB, 2);
    EXPECT_EQ(getVatStatusSnapshot(3).flagB, 2);
    processVatFlagsMessage(frame(0x024, {3, 1, 1, 1, 1})); // not a single UI bit
    processVatFlagsMessage(frame(0x024, {0, 1, 1, 1, 1}));
    EXPECT_EQ(getVatStatusSnapshot(0).flagA, 0);
    EXPECT_EQ(getVatStatusSnapshot(2).flagA, 0);

    processVatStatusMessage(0x01C, 9, 200);
    EXPECT_EQ(getVatStatusSnapshot(2).status, 3);
    EXPECT_EQ(getVatStatusSnapshot(3).status, -56);

    // An unknown UI in VAT_AVERAGE is dropped; the mean counts only non-zero samples.
    processVatAverageMessage(frame(0x197, {0x00, 1, 10, 20, 30, 40, 50}));
    processVatAverageMessage(frame(0x197, {0x03, 1, 10, 20, 30, 40, 50}));
    processVatAverageMessage(frame(0x197, {0x01, 2, 10, 20, 30, 40, 50})); // other kind
    // The samples 10 and 21 average to 31 / 2 = 15.5, reported as 15. Dividing by all five samples
    // would give 6.
    processVatAverageMessage(frame(0x197, {0x02, 1, 10, 0, 21, 0, 0}));
    sent.clear();
    check(1);
    EXPECT_TRUE(sent.empty()) << "an all-zero record matches the all-zero start report";
    check(2);
    EXPECT_EQ(takeOne(), frypotText({1, 2, 3, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 15, 0, 0, 0, 0}));
}

// The byte is widened with its sign into a 16-bit field, so 0x80 reads back as 0xFF80, while 0x05
// stays 5. The report prints the field as unsigned, 65535 for 0xFF.
TEST_F(VatStatusTest, AuxByteIsSignExtended)
{
    processVatAuxByteMessage(frame(0x033, {0, 0, 0, 0, 0, 0, 0x7F, 0xFF})); // UI 1: no frypot at position 0
    EXPECT_EQ(getVatStatusSnapshot(0).auxByte, 0);
    EXPECT_EQ(getVatStatusSnapshot(1).auxByte, 65535);
    processVatAuxByteMessage(frame(0x034, {0, 0, 0, 0, 0, 0, 0x80, 0x05}));
    EXPECT_EQ(getVatStatusSnapshot(2).auxByte, 0xFF80);
    EXPECT_EQ(getVatStatusSnapshot(3).auxByte, 5);
    check(1);
    EXPECT_EQ(takeOne(), frypotText({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 65535, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// No frame before the TPM one sends anything, as the single report shows, so the TPM frame has to
// come last for the text to hold every field.
TEST_F(VatStatusTest, FirstReportCarriesAllTwentyFieldsInOrder)
{
    setCanCommLost(0);
    processVatStatusMessage(0x01B, 0, 7); // right vat: internal 5
    processVatTemperaturesMessage(temperatures(0x00F, {0, 350, 0, 351, 0, 352}));
    processVatExtraTemperatureMessage(frame(0x015, {0x00, 0xC0, 0x02})); // bits 9-17: 352
    processVatFlagsMessage(frame(0x024, {1, 0, 1, 1, 0}));
    processVatAuxWordMessage(frame(0x24D, {1, 0, 0, 0, 0, 0x01, 0x00}));
    processVatAuxByteMessage(frame(0x033, {0, 0, 0, 0, 0, 0, 0, 0xFE}));
    processVatAuxStateMessage(frame(0x031, {0x01, 2}));
    processRunTimeStatusMessage(frame(0x180, {0, 100, 0, 200, 0, 0, 0, 0}));
    processVatAverageMessage(frame(0x197, {0x01, 1, 40, 0, 0, 0, 0}));
    // TPM 123 for the right vat; its check sends the report.
    processTpmStatusMessage(frame(0x178, {0, 0, 0, 1, 0, 123, 0, 1}));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], frypotText({0, 1, 5, 352, 350, 351, 352, 1, 0, 256, 65534, 1, 100, 200, 123, 40, 0, 0,
                                   0, 0}));
    EXPECT_TRUE(modeltest::isJson(sent[0]));
    char tpm[20];
    copyLastTpmText(tpm, sizeof tpm);
    EXPECT_STREQ(tpm, "123");
    EXPECT_EQ(getVatOilState(1), 1);
}

// One record at a stable last report: status 3 (or another) and fixed temperatures.
class CheckRulesTest : public VatStatusTest {
protected:
    // Temperatures first reported in READY, then the status: the repeat counter starts at 0.
    void settle(uint8_t statusCode, uint16_t temp)
    {
        // The first check reports the temperatures together with READY. The next two take up the
        // change to statusCode, which code 1 reports twice, so only the fourth check has to be
        // silent.
        processVatStatusMessage(0x01B, 0, 3);
        processVatTemperaturesMessage(temperatures(0x00F, {0, temp, 0, temp, 0, temp}));
        check(1);
        processVatStatusMessage(0x01B, 0, statusCode);
        check(1);
        check(1);
        sent.clear();
        check(1);
        // A failed ASSERT_TRUE returns from settle() only; the calling test still goes on.
        ASSERT_TRUE(sent.empty()) << "settled";
    }

    void setTemp(uint16_t temp)
    {
        processVatTemperaturesMessage(temperatures(0x00F, {0, temp, 0, temp, 0, temp}));
    }
};

TEST_F(CheckRulesTest, RuleAStatusOneFourOrEightSendsOnTenOrMore)
{
    // Both 309 and 310 are held against the last reported 300, since a silent check does not move
    // the reference. A change of exactly 10 is enough to send.
    for (uint8_t code : {2, 6, 1}) { // internal 1, 4, 8
        settle(code, 300);
        setTemp(309);
        check(1);
        EXPECT_TRUE(sent.empty()) << "a change of 9 is no change";
        setTemp(310);
        check(1);
        EXPECT_EQ(sent.size(), 1U) << int(code);
        sent.clear();
    }
}

TEST_F(CheckRulesTest, RuleBStatusThreeSendsAtTheFifthCheck)
{
    settle(9, 300); // internal 3
    setTemp(312);
    // In this status a change of 12 does not send at once: it has to last through four silent
    // checks.
    for (int i = 1; i <= 4; ++i) {
        check(1);
        EXPECT_TRUE(sent.empty()) << i;
    }
    check(1);
    EXPECT_EQ(sent.size(), 1U);
    sent.clear();
    // The counter started again and the last report holds the new temperature.
    setTemp(330);
    for (int i = 1; i <= 4; ++i) {
        check(1);
        EXPECT_TRUE(sent.empty()) << i << (sent.empty() ? "" : sent.back());
    }
    check(1);
    EXPECT_EQ(sent.size(), 1U);
}

TEST_F(CheckRulesTest, ReadyDoesNotSendOnTemperatureAlone)
{
    settle(3, 300); // internal 2
    setTemp(400);
    for (int i = 0; i < 10; ++i) {
        check(1);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(CheckRulesTest, RuleCOilQualityValueIsReportedOnceDividedByTen)
{
    settle(3, 300);
    // storeVoqsValue runs the check itself. Rule c divides the stored value, 123 / 10 = 12, and
    // not just the text, so the later report for status 4 still has 12.
    ASSERT_TRUE(storeVoqsValue(1, 123, 9));
    EXPECT_EQ(takeOne(), frypotText({1, 1, 2, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 12, 9, 1, 0}));
    processVatStatusMessage(0x01B, 0, 6); // status 4: a change, voqsUpdate now 0
    check(1);
    EXPECT_EQ(takeOne(), frypotText({1, 1, 4, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 12, 9, 0, 0}));
    EXPECT_FALSE(storeVoqsValue(12, 1, 1));
}

TEST_F(CheckRulesTest, RuleAWinsOverTheOilQualityValue)
{
    settle(2, 300); // internal 1
    setTemp(320);
    // The temperature change of 20 sends by rule a, so the value goes out undivided as 123, with
    // the update mark set.
    ASSERT_TRUE(storeVoqsValue(1, 123, 9));
    EXPECT_EQ(takeOne(), frypotText({1, 1, 1, 320, 320, 320, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 123, 9, 1, 0}));
}

TEST_F(CheckRulesTest, RuleBWinsOverTheOilQualityValue)
{
    // Status 3 with a temperature change: rule b applies, so c does not even when b does not send.
    settle(9, 300);
    setTemp(320);
    ASSERT_TRUE(storeVoqsValue(1, 123, 9));
    EXPECT_TRUE(sent.empty());
    // The value stays stored undivided, and its update mark is back at 0 although no report
    // carried it.
    EXPECT_EQ(getVatStatusSnapshot(1).predOilTpm, 123);
    EXPECT_EQ(getVatStatusSnapshot(1).voqsUpdate, 0);
}

TEST_F(CheckRulesTest, RuleDFibResetStatusSendsOnceAndIsCleared)
{
    settle(3, 300);
    updateFibResetStatus(frame(0x040, {0x01, 5})); // UI 1: the full vat at position 1
    EXPECT_EQ(takeOne(), frypotText({1, 1, 2, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5}));
    // The status is cleared with its report, and going back to 0 is not itself a change that
    // sends.
    check(1);
    EXPECT_TRUE(sent.empty());
    updateFibResetStatus(frame(0x040, {0x03, 5})); // unknown UI bit: dropped
    EXPECT_TRUE(sent.empty());
}

TEST_F(CheckRulesTest, OffIsReportedTwiceAndReadyAfterOffSetsTheReadyFlag)
{
    settle(3, 300);
    processVatStatusMessage(0x01B, 0, 0); // OFF
    check(1);
    check(1);
    // OFF is internal 7 but appears as 0 in the text. The same report goes out on two checks, and
    // the third is silent.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], frypotText({1, 1, 0, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1], sent[0]);
    sent.clear();
    check(1);
    EXPECT_TRUE(sent.empty());

    processVatStatusMessage(0x01B, 0, 0);
    check(1);
    // The flag depends on the last reported status being OFF, so the check before this line has to
    // come first.
    processVatStatusMessage(0x01B, 0, 3); // READY right after a reported OFF
    check(1);
    EXPECT_EQ(getVatReadyFlag(1), 1);
    processVatStatusMessage(0x01B, 0, 10); // status 6 clears it
    check(1);
    EXPECT_EQ(getVatReadyFlag(1), 0);
    // Position 0 has no frypot and 13 is out of range; both answer 0.
    EXPECT_EQ(getVatReadyFlag(0), 0);
    EXPECT_EQ(getVatReadyFlag(13), 0);
}

TEST_F(CheckRulesTest, CodeOneIsReportedTwiceLikeOff)
{
    settle(3, 300);
    processVatStatusMessage(0x01B, 0, 1); // internal 8
    check(1);
    check(1);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], frypotText({1, 1, 1, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1], sent[0]);
    sent.clear();
    // Internal 8 already appears as 1 in the text, so the move to internal 1 leaves the reported
    // status equal and sends nothing.
    processVatStatusMessage(0x01B, 0, 2); // internal 1
    check(1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(CheckRulesTest, UnknownStatusIsSentOnEveryCheck)
{
    settle(3, 300);
    processVatStatusMessage(0x01B, 0, 200);
    check(1);
    check(1);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], frypotText({1, 1, -56, 300, 300, 300, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A TPM of 50 is reported and the later 10 is not, so the copied text has to come from the last
// report and not from the last frame.
TEST_F(CheckRulesTest, SmallTpmNeverCountsAndLastTpmTextKeepsTheReportedOne)
{
    settle(3, 300);
    processTpmStatusMessage(frame(0x178, {0, 0, 0, 1, 0, 50, 0, 1}));
    EXPECT_EQ(sent.size(), 1U);
    sent.clear();
    processTpmStatusMessage(frame(0x178, {0, 0, 0, 1, 0, 10, 0, 1}));
    EXPECT_TRUE(sent.empty());
    char tpm[20];
    copyLastTpmText(tpm, sizeof tpm);
    EXPECT_STREQ(tpm, "50");
}

TEST_F(VatStatusTest, TpmStateDecidesTheOilState)
{
    // In these cases the oil byte counts only with TPM state 1 or 0xFF, and it is read as signed,
    // so 0xFE gives -2. States 0, 2 and 5 give 3 instead, and so does oil byte 9 with state 1.
    const struct {
        uint8_t tpmState;
        uint8_t oilByte;
        int32_t oilState;
    } cases[] = {{0, 1, 3}, {2, 1, 3}, {5, 1, 3}, {1, 1, 1}, {1, 0, 0}, {1, 9, 3}, {0xFF, 2, 2}, {1, 0xFE, -2}};
    for (const auto& c : cases) {
        processTpmStatusMessage(frame(0x179, {c.tpmState, 0, 0, c.tpmState, 0, 0, c.oilByte, c.oilByte}));
        EXPECT_EQ(getVatStatusSnapshot(2).oilState, c.oilState) << int(c.tpmState) << " " << int(c.oilByte);
        EXPECT_EQ(getVatStatusSnapshot(3).oilState, c.oilState);
    }
    // Oil state 3 leaves the frypot's slot as it was.
    processTpmStatusMessage(frame(0x179, {1, 0, 0, 1, 0, 0, 2, 1}));
    processTpmStatusMessage(frame(0x179, {0, 0, 0, 0, 0, 0, 1, 1}));
    // The second frame has oil byte 1 for both records, but its TPM state 0 makes that 3, so
    // position 2 keeps the 2 of the first frame.
    EXPECT_EQ(getVatOilState(2), 2);
    EXPECT_EQ(getVatOilState(3), 1);
    EXPECT_EQ(getVatOilState(13), 3);
}

// The first argument is the UI bit, not its number, and the second is the record, 0 or 1. The
// answer is the position plus one, which leaves 0 free to mean that there is no such position.
TEST_F(VatStatusTest, PositionNumbersOfTheUis)
{
    EXPECT_EQ(getUiVatPositionNo(1, 0), 1);
    EXPECT_EQ(getUiVatPositionNo(1, 1), 2);
    EXPECT_EQ(getUiVatPositionNo(2, 0), 3);
    EXPECT_EQ(getUiVatPositionNo(2, 1), 4);
    EXPECT_EQ(getUiVatPositionNo(4, 0), 0); // UI 3 is not on this fryer
    EXPECT_EQ(getUiVatPositionNo(3, 0), 0);
    EXPECT_EQ(getUiVatPositionNo(1, 2), 0);
}

} // namespace
