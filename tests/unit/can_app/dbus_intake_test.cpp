// Command intake without a bus: argument join, recognition order, the pause, every handler.
#include <cstring>
#include <dbus/dbus.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "can_app/request_test_support.h"
#include "dbus/dbus_internal.h"
#include "main/supervision.h"
#include "model/vat_status.h"

using namespace std::chrono_literals;
using reqtest::frame;
using reqtest::frames;
using reqtest::pauses;

namespace {

// A D-Bus message is reference counted, and dbus_message_unref drops the one reference its creator
// holds, which frees it. As a unique_ptr deleter it also runs for the temporaries built inside a
// call, at the end of that statement.
struct MessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// Builds the signal in memory, one string argument per vector entry, so an empty vector gives a
// message without arguments. The default member is the name the intake accepts; a test passes
// another one to see its signal ignored.
Message commandSignal(const std::vector<std::string>& arguments, const char* member = "canbridge")
{
    Message message(dbus_message_new_signal("/canbridge", "org.korvex.canbridge", member));
    for (const std::string& argument : arguments) {
        const char* text = argument.c_str();
        // libdbus wants the address of the char pointer and copies the text into the message, so
        // the strings may go once this returns.
        dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    }
    return message;
}

class DbusIntakeTest : public reqtest::RequestTest {
protected:
    // The restart flag and the marker path outlive a test. Left set, the flag would break
    // UnknownTextChangesNothing, which expects 0.
    void TearDown() override
    {
        setRestartRequested(0);
        setSelfRestartPath(nullptr);
        reqtest::RequestTest::TearDown();
    }
};

TEST_F(DbusIntakeTest, FirstKeyOfTheListDecides)
{
    struct Case {
        const char* text;
        DbusCommand command;
    };
    // The place in the command list decides, not the place in the text: oilQuality wins although
    // setOqsSetting stands before it, and blink wins over IoTConnectionStatus even from the note.
    // A new key that also occurs in other commands' texts can therefore take them over.
    const Case cases[] = {
        {R"({"event":"oilQuality"})", DbusCommand::OilQuality},
        {R"({"event":"oqsFilterSettings"})", DbusCommand::OqsFilterSettings},
        {R"({"event":"setOqsSetting"})", DbusCommand::SetOqsSetting},
        {R"({"event":"pellorRestartRequest"})", DbusCommand::RestartRequest},
        {R"({"event":"pellorModemData"})", DbusCommand::ModemData},
        {R"({"event":"remoteStartCook"})", DbusCommand::RemoteStartCook},
        {R"({"event":"remoteCancelCook"})", DbusCommand::RemoteCancelCook},
        {R"({"event":"remoteSetRecipeLane"})", DbusCommand::RemoteSetRecipeLane},
        {R"({"event":"blink"})", DbusCommand::Blink},
        {R"({"pellorVettorCommonData":1})", DbusCommand::VettorCommonData},
        {R"({"pellorVettorPingData":1})", DbusCommand::VettorPingData},
        {R"({"pellorVettorHearthLnData":1})", DbusCommand::VettorHearthLnData},
        {R"({"pellorVettorSignalData":1})", DbusCommand::VettorSignalData},
        {R"({"IoTConnectionStatus":1})", DbusCommand::IotConnectionStatus},
        {R"({"IoTConnectionStatus":1,"note":"blink"})", DbusCommand::Blink}, // a key inside a value counts
        {R"({"event":"setOqsSetting","x":"oilQuality"})", DbusCommand::OilQuality},
        {R"({"event":"UpdateAvailable"})", DbusCommand::None},
        {R"({"event":"retrievefilereq"})", DbusCommand::None},
        {"", DbusCommand::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findDbusCommand(c.text), c.command) << c.text;
}

TEST_F(DbusIntakeTest, ArgumentsAreJoinedUpToTheLimit)
{
    // The arguments are joined in order with nothing between them, so a JSON text may be split at
    // any point.
    Message two = commandSignal({"{\"event\":", "\"blink\"}"});
    EXPECT_EQ(readDbusMessageArgs(two.get()), 0);
    EXPECT_STREQ(dbusReceivedText(), "{\"event\":\"blink\"}");

    // The second argument would pass the limit and is skipped; the short third still fits.
    std::string big(maxDbusTextLength - 10, 'a');
    Message skipped = commandSignal({big, std::string(11, 'b'), "ccc"});
    EXPECT_EQ(readDbusMessageArgs(skipped.get()), 0);
    EXPECT_EQ(std::string(dbusReceivedText()), big + "ccc");

    // The limit is inclusive and leaves out the terminating zero: a text of exactly
    // maxDbusTextLength characters is kept whole.
    Message exact = commandSignal({std::string(maxDbusTextLength, 'x')});
    EXPECT_EQ(readDbusMessageArgs(exact.get()), 0);
    EXPECT_EQ(std::strlen(dbusReceivedText()), maxDbusTextLength);

    Message none = commandSignal({});
    EXPECT_EQ(readDbusMessageArgs(none.get()), -1);
    // One argument that is not a string makes the whole read fail, even though a usable string
    // comes before it.
    Message mixed = commandSignal({"blink"});
    dbus_int32_t number = 5;
    dbus_message_append_args(mixed.get(), DBUS_TYPE_INT32, &number, DBUS_TYPE_INVALID);
    EXPECT_EQ(readDbusMessageArgs(mixed.get()), -1);
}

TEST_F(DbusIntakeTest, OnlyNonEmptyCommandSignalsAreHandledAndPaused)
{
    // The pause shows that a text was handled, so an empty pause list proves that all four were
    // dropped: a foreign member, an empty string, no argument, and one character over the limit.
    checkAndProcessMessage(commandSignal({R"({"event":"blink","frypot_id":1})"}, "other").get());
    checkAndProcessMessage(commandSignal({""}).get());
    checkAndProcessMessage(commandSignal({}).get());
    checkAndProcessMessage(commandSignal({std::string(maxDbusTextLength + 1, 'x')}).get()); // skipped: empty
    EXPECT_TRUE(pauses().empty());

    // The pause follows any non-empty text, known command or not: this one sends no frame and no
    // event, yet waits 5 s.
    checkAndProcessMessage(commandSignal({R"({"event":"UpdateAvailable","file":"MENU.cbr"})"}).get());
    EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(reqtest::events().empty());
}

TEST_F(DbusIntakeTest, BurstIsHandledInOrderWithAPauseAfterEach)
{
    const char* burst[] = {
        R"({"event":"blink","frypot_id":1,"lane_id":2,"command_value":3})",
        R"({"event":"oqsFilterSettings","ui_id":3})",
        R"({"event":"remoteCancelCook","frypot_id":4,"lane_id":1,"command_value":9})",
        R"({"event":"setOqsSetting","oqsType":1})",
    };
    for (const char* text : burst)
        checkAndProcessMessage(commandSignal({text}).get());
    // In the 0x1F0 frames the last two listed bytes are lane and value: blink sends 2 and 3, while
    // the cancel sends lane 1 and 0, not the given 9. In the 0x15F frame UI 3 becomes the single
    // bit 1 << (3 - 1) = 0x04.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{
                            frame(0x1F0, 8, {0x01, 1, 4, 2, 3}),
                            frame(0x15F, 8, {0x04, 1}),
                            frame(0x1F0, 8, {0x08, 1, 2, 1, 0}),
                            frame(0x14F, 8, {1}),
                        }));
    EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>(4, 5000ms));
}

TEST_F(DbusIntakeTest, OilQualityReportsTheFrypotOnlyWhenSent)
{
    // UI 9 is refused as a whole: no frame, no event, and none of the twelve vat records takes the
    // 9 days.
    handleDbusText(R"({"event":"oilQuality","ui_id":9,"tpm_value":300,"oilLifeDays":9})");
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(reqtest::events().empty());
    for (int position = 0; position < 12; ++position)
        EXPECT_EQ(getVatStatusSnapshot(position).daysToDiscard, 0);

    handleDbusText(R"({"event":"oilQuality","ui_id":2,"tpm_value":300,"oilLifeDays":9})");
    // UI 2 is the bit 0x02, and 300 is 0x012C, sent high byte first as 0x01, 0x2C, followed by the
    // 9 days.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x061, 8, {0x02, 0x01, 0x2C, 0x09, 0x01})}));
    EXPECT_EQ(getVatStatusSnapshot(3).daysToDiscard, 9); // frypot 2: the right record of UI 2
    ASSERT_EQ(reqtest::events().size(), 1u);
    EXPECT_NE(reqtest::events()[0].find("\"event\":\"frypotStatus\""), std::string::npos);
    resetVatStatusForTests();
}

TEST_F(DbusIntakeTest, RestartLeavesTheMarkerThenTheFlag)
{
    // The process id keeps test runs going on at the same time from sharing one marker file.
    std::string marker = "/tmp/dbus_intake_selfRestart_" + std::to_string(getpid()) + ".dat";
    setSelfRestartPath(marker.c_str());
    handleDbusText(R"({"event":"pellorRestartRequest","reason":"config"})");
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(isRestartRequested(), 1);
    // The list is compared whole, so both the lengths and the order of the waits around a restart
    // are fixed: 1 s, then twice 5 s.
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{1000ms, 5000ms, 5000ms}));
    // A marker left behind would let a later run with the same process id pass the access check
    // without the handler having written anything.
    std::remove(marker.c_str());
}

TEST_F(DbusIntakeTest, ModemDataIsKeptForTheCellularFrames)
{
    reqtest::configureFryer({1}, "CELLULAR");
    handleDbusText(R"({"event":"pellorModemData","IMEI":"123456789012345","SIM_NUM":"12345",)"
                   R"("Signal Str":"19","imeiLength":"15"})");
    EXPECT_TRUE(frames().empty()); // nothing is sent now
    // A too long value keeps the field.
    handleDbusText(R"({"event":"pellorModemData","IMEI":"1234567890123456789012345678","Signal Str":"20"})");
    ModemData modem = getModemData();
    EXPECT_EQ(modem.imei, "123456789012345");
    EXPECT_EQ(modem.simNumber, "12345");
    EXPECT_EQ(modem.signalStrength, "20");
    EXPECT_EQ(modem.imeiLength, "15");

    handleDbusText(R"({"event":"IoTConnectionStatus","status":"1","timestamp":1700000000})");
    // Kind 4 carries signal 20 and status 1 as numbers. The IMEI is packed two digits to a byte:
    // twelve fill kind 5, and the remaining 345 become 0x34, 0x50 in kind 6, whose last byte is
    // the length 15. Kind 7 holds the SIM number's length, then its characters.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{
                            frame(0x175, 7, {4, 20, 1}),
                            frame(0x175, 7, {5, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12}),
                            frame(0x175, 7, {6, 0x34, 0x50, 0, 0, 0, 15}),
                            frame(0x175, 7, {7, 5, '1', '2', '3', '4', '5'}),
                        }));
    EXPECT_EQ(isIotStatusReceived(), 1);
}

TEST_F(DbusIntakeTest, ConnectionStatusInEthernetMode)
{
    // With Ethernet the same event gives one 5-byte frame of kind 2 with the status in its last
    // byte, and no modem frames.
    reqtest::configureFryer({1}, "ETHERNET");
    EXPECT_EQ(isIotStatusReceived(), 0);
    handleDbusText(R"({"event":"IoTConnectionStatus","status":"3"})");
    // The missing status counts as "0" rather than keeping the "3" of the text before.
    handleDbusText(R"({"event":"IoTConnectionStatus"})"); // no status: "0"
    EXPECT_EQ(getIotConnectionStatus(), "0");
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x175, 5, {2, 0, 0, 0, 3}), frame(0x175, 5, {2, 0, 0, 0, 0})}));
}

TEST_F(DbusIntakeTest, NoNetworkAsksForOneReconnectPerChange)
{
    // The arguments are the new status, then the previous one. A reconnect is due when the new one
    // is "2" and the previous one differs, so a repeated "2" does not ask again.
    EXPECT_TRUE(isReconnectNeeded("2", ""));   // the first status ever
    EXPECT_FALSE(isReconnectNeeded("2", "2")); // repeated
    EXPECT_TRUE(isReconnectNeeded("2", "0"));
    EXPECT_FALSE(isReconnectNeeded("1", "2"));
    EXPECT_FALSE(isReconnectNeeded("", "0"));

    // The previous status is the one of the last handled text, whatever it was.
    handleDbusText(R"({"event":"IoTConnectionStatus","status":"2"})");
    EXPECT_EQ(getPrevIotConnectionStatus(), "2");
    // An unknown text leaves the current status at "2", so the previous one stays "2" too and a
    // further "2" would not count as a change.
    handleDbusText(R"({"event":"UpdateAvailable"})");
    EXPECT_EQ(getPrevIotConnectionStatus(), "2");
    handleDbusText(R"({"event":"IoTConnectionStatus","status":"1"})");
    EXPECT_EQ(getPrevIotConnectionStatus(), "1");
}

TEST_F(DbusIntakeTest, UnknownTextChangesNothing)
{
    reqtest::configureFryer({1}, "CELLULAR");
    // The text carries a status and an IMEI that known commands would store; as its event is
    // unknown, neither field is read.
    handleDbusText(R"({"event":"retrievefilereq","status":"2","IMEI":"1"})");
    EXPECT_EQ(getIotConnectionStatus(), "");
    EXPECT_EQ(getModemData().imei, "");
    EXPECT_EQ(isRestartRequested(), 0);
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(reqtest::events().empty());
}

} // namespace
