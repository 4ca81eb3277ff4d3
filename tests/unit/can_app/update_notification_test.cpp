// The update notification against a real hand-off folder in a temporary directory, a socket
// pair standing in for the CAN socket, the event texts caught by the test sink and a private
// update-state store.
#include "store_test_support.h"

#include "events/event_sink.h"
#include "fryer_upload/controller_package.h"
#include "fryer_upload/update_files.h"
#include "fryer_upload/update_notification.h"
#include "stores/upgrade_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <semaphore.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Follows an update file from the hand-off folder to its end: announced to the controller,
// acknowledged or repeated, then completed, failed or given up. Tests put files into the folder,
// run notification rounds or FWNotification, and pass the controller's answers straight to the
// process functions. Results are read from three sides: frames() drains the peer socket, events
// holds the texts sent to the sink, and storedColumn() looks into the database. The code under
// test keeps its state between calls, so each fixture test resets it at both ends and the order of
// calls within a test matters.
const std::string menuFailed = R"({"event":"fileDownload","type":"menu","fileType":"MENU","status":1})";
const std::string menuDone = R"({"event":"fileDownload","type":"menu","fileType":"MENU","status":0})";
const std::string allImagesFailed =
    R"({"event":"fileDownload","type":"controllerSoftware","fileType":"All images","status":1})";

// Builds the same text as the constants above for other types. The status is 0 for done and 1 for
// failed.
std::string download(const char* type, const char* fileType, int status)
{
    return std::string(R"({"event":"fileDownload","type":")") + type + R"(","fileType":")" + fileType +
           R"(","status":)" + std::to_string(status) + "}";
}

// Image text with a "TOTAL CRC" line whose number stands 18 characters past the "T".
std::string image(const std::string& body, const char* totalCrc = "00BEEF")
{
    std::string text = "IMAGE HEADER\n";
    if (totalCrc != nullptr)
        text += std::string("TOTAL CRC : 0x    ") + totalCrc + "\n";
    return text + body;
}

class UpdateNotificationTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;
    // The process ID keeps the semaphore apart from that of another test run at the same time.
    std::string semName = "/upgradedbsem_notify_" + std::to_string(getpid());
    int gateway = -1, controller = -1;
    std::vector<std::string> events;

    // The folders must exist and the store must point at the private database before
    // upgradeSemaphoreAndDBInit runs, because that call creates the table on disk.
    void SetUp() override
    {
        ASSERT_TRUE(directory.ready());
        for (const char* folder : {"fileUploadDownload", "tempFileDownload", "script"})
            fs::create_directory(directory.path() + "/" + folder);
        setCanAppFolderForTests(directory.path().c_str());
        sem_unlink(semName.c_str());
        resetUpgradeStoreForTests();
        setUpgradeStoreForTests((directory.path() + "/upgradelog.db").c_str(), semName.c_str());
        testing::internal::CaptureStdout();
        upgradeSemaphoreAndDBInit();
        testing::internal::GetCapturedStdout();
        int pair[2];
        // SOCK_SEQPACKET keeps each frame a message of its own, and SOCK_NONBLOCK lets frames()
        // stop at an empty queue instead of hanging.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, pair), 0);
        gateway = pair[0];
        controller = pair[1];
        // The sink holds this fixture's address, so TearDown has to replace it before the fixture
        // is destroyed.
        setEventSinkForTests([this](const std::string& text) { events.push_back(text); });
        resetUpdateNotificationForTests();
    }
    void TearDown() override
    {
        resetUpdateNotificationForTests();
        setEventSinkForTests({});
        setCanAppFolderForTests(nullptr);
        resetUpgradeStoreForTests();
        sem_unlink(semName.c_str());
        close(gateway);
        close(controller);
    }

    std::string handOff(const std::string& name) { return directory.path() + "/fileUploadDownload/" + name; }
    // The stream is a temporary, so the file is written and closed when the statement ends. An
    // existing file is replaced.
    void put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
    std::vector<std::string> folder(const std::string& name)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory.path() + "/" + name))
            names.push_back(entry.path().filename().string());
        // Directory entries come in no fixed order, so the names are sorted to compare with a
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every frame written to the "CAN socket" since the last call, as ID#HEX.
    std::vector<std::string> frames()
    {
        std::vector<std::string> out;
        struct can_frame frame {};
        // A read on the empty queue returns -1 and ends the loop. The mask 0x0010 under ID 0x1A2
        // comes out as "1A2#0010".
        while (read(controller, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame)) {
            char text[40];
            int length = std::snprintf(text, sizeof text, "%03X#", frame.can_id);
            for (int i = 0; i < frame.can_dlc; ++i)
                length += std::snprintf(text + length, sizeof text - length, "%02X", frame.data[i]);
            out.emplace_back(text);
        }
        return out;
    }

    // Swallows the log of the rounds. GoogleTest allows one stdout capture at a time, so this must
    // not be called while a test holds its own.
    void rounds(int count, bool startupDone = true)
    {
        testing::internal::CaptureStdout();
        for (int i = 0; i < count; ++i)
            runNotificationRound(gateway, startupDone);
        testing::internal::GetCapturedStdout();
    }

    // can_dlc serves as write index and as length, so the list may hold at most the 8 bytes of a
    // classic CAN frame.
    static struct can_frame frame(canid_t id, std::initializer_list<uint8_t> bytes)
    {
        struct can_frame f {};
        f.can_id = id;
        for (uint8_t b : bytes)
            f.data[f.can_dlc++] = b;
        return f;
    }

    // Returns "?" unless the table has exactly one row, so a lost or doubled row fails the
    // comparison.
    std::string storedColumn(const char* column)
    {
        auto rows = storetest::queryFile(directory.path() + "/upgradelog.db",
                                         std::string("SELECT ") + column + " FROM file_info_table");
        return rows.size() == 1 ? rows[0][0] : "?";
    }
};

TEST_F(UpdateNotificationTest, MenuIsRepeatedFourTimesAndGivenUpInTheSixthRound)
{
    put(handOff("MENU.cbr"), "menu");
    // One announcement and four repeats make five equal frames. The sixth round sends 157#01 to
    // withdraw the menu, reports the failure and deletes the file, after which further rounds have
    // nothing to say.
    rounds(5);
    EXPECT_EQ(frames(), std::vector<std::string>(5, "1A2#0010"));
    EXPECT_TRUE(events.empty());
    rounds(1);
    EXPECT_EQ(frames(), std::vector<std::string>{"157#01"});
    EXPECT_EQ(events, std::vector<std::string>{menuFailed});
    EXPECT_FALSE(fs::exists(handOff("MENU.cbr")));
    rounds(3);
    EXPECT_TRUE(frames().empty());
}

TEST_F(UpdateNotificationTest, AckStopsTheRepeatsAndTheControllerReportFinishesTheMenu)
{
    put(handOff("MENU.cbr"), "menu");
    rounds(1);
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0010"});
    processNotificationAck(frame(0x155, {0}));
    rounds(1);
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0010"}) << "an ack other than 1 changes nothing";
    processNotificationAck(frame(0x155, {1}));
    // Seven more rounds go past the sixth, where an unacknowledged menu would have been given up.
    rounds(7);
    EXPECT_TRUE(frames().empty()) << "acknowledged: no repeat and no give-up";
    EXPECT_TRUE(fs::exists(handOff("MENU.cbr")));

    // A value other than 0 is stored first, so the 0 read below must come from the completed
    // transfer.
    updateUpgradeColumn("file_menu_failed_state", "3");
    processFileTransferInitiated(frame(0x153, {1}));
    // Byte 1 is the file type, 5 for the menu, and byte 2 the status. With one UI expected, this
    // single report completes the menu.
    processFileUpgradeStatus(frame(0x156, {0, 5, 8}), 1);
    EXPECT_EQ(events, std::vector<std::string>{menuDone});
    EXPECT_FALSE(fs::exists(handOff("MENU.cbr")));
    EXPECT_EQ(storedColumn("file_menu_failed_state"), "0");
    // The report itself deleted the file; the withdrawal 157#01 follows in the next round.
    rounds(1);
    EXPECT_EQ(frames(), std::vector<std::string>{"157#01"});
}

TEST_F(UpdateNotificationTest, BeforeStartUpCompletesNothingIsAnnouncedAndThe61stRoundGivesUp)
{
    put(handOff("MENU.cbr"), "menu");
    put(handOff("SLUIBImg.bin"), "uib");
    // Without a finished start-up the limit is 60 silent rounds. The next one drops the menu and
    // the images together, and sends no withdrawal because nothing had been announced.
    rounds(60, false);
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(events.empty());
    rounds(1, false);
    EXPECT_EQ(events, (std::vector<std::string>{menuFailed, allImagesFailed}));
    EXPECT_TRUE(folder("fileUploadDownload").empty());
    EXPECT_TRUE(frames().empty());
}

TEST_F(UpdateNotificationTest, CheckedImagesAreValidatedOnlyWhenTheirCrcChanges)
{
    testing::internal::CaptureStdout();
    // Nothing waiting: nothing announced or reported, round after round.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FWNotification(gateway, 0), -1);
    EXPECT_TRUE(events.empty());

    put(handOff("SIBUImg.bin"), image("sib one"));
    EXPECT_EQ(FWNotification(gateway, 0), 0);
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0002"});
    EXPECT_EQ(FWNotification(gateway, 0), -1) << "same CRC: left as it is";
    // Both versions state 00BEEF, so the change is noticed through the CRC worked out over the
    // file's bytes.
    put(handOff("SIBUImg.bin"), image("sib two"));
    EXPECT_EQ(FWNotification(gateway, 0), -1) << "validated again, the bit was already set";
    EXPECT_EQ(FWNotification(gateway, 2), -1);
    // One frame for three calls: the unchanged file and the revalidated one sent none, the call
    // with count 2 sent this one.
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0002"}) << "a re-notification";
    EXPECT_EQ(getUpdateAvailableMask(), 0x002);

    // Without a stated CRC this image fails, and the good SIBUImg.bin goes with it. The menu
    // belongs to the other group: it stays and is announced in the same call, after the withdrawal
    // 157#02.
    put(handOff("VIBUImg.bin"), image("vib", nullptr));
    put(handOff("MENU.cbr"), "menu");
    EXPECT_EQ(FWNotification(gateway, 0), 0) << "the menu is new";
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames(), (std::vector<std::string>{"157#02", "1A2#0010"})) << "the notified set is withdrawn";
    EXPECT_EQ(events, std::vector<std::string>{allImagesFailed});
    EXPECT_EQ(folder("fileUploadDownload"), std::vector<std::string>{"MENU.cbr"});
    EXPECT_NE(log.find("VIBUImg.bin read CRC failed"), std::string::npos);
    EXPECT_NE(log.find("Remove SW files and Send file create Error for controller software"), std::string::npos);
}

TEST_F(UpdateNotificationTest, PresenceBitsAndTheirOrder)
{
    // These five count by their presence alone: "x" has no TOTAL CRC line and they are announced
    // all the same. The four below are given one.
    for (const char* name : {"SLUIBImg.bin", "SLUICImg.bin", "SLUIXImg.bin", "pellor_aws.tar.gz", "pellor_config_hivemq.zip"})
        put(handOff(name), "x");
    put(handOff("PXIOBImg.bin"), image("iob"));
    put(handOff("tz_oqs.hex"), image("oqs"));
    put(handOff("tz_oqs.OCD"), image("ocd"));
    put(handOff("SLFIBImg.bin"), image("fib"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(FWNotification(gateway, 0), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    // Nine files, nine bits: 0x0FE9 is 4073 in the log. The clear bits are 0x002 for SIBUImg.bin,
    // 0x010 for the menu and 0x004.
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0FE9"});
    for (const char* line : {"MULTIPLE-UI-SUPPORT:: UIC newUpdateAvailable", "MULTIPLE-UI-SUPPORT:: UIX newUpdateAvailable",
                             "Gateway firmware newUpdateAvailable", "Gateway config newUpdateAvailable",
                             "Send Notification to fryer : [4073] returnVal 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    fs::remove(handOff("SLUIXImg.bin"));
    fs::remove(handOff("pellor_aws.tar.gz"));
    // Removed files lower the mask, here to 0x0AE9, but that is nothing new to announce, so the
    // result is -1.
    EXPECT_EQ(FWNotification(gateway, 0), -1);
    EXPECT_EQ(getUpdateAvailableMask(), 0x0FE9 & ~0x400 & ~0x100);
}

TEST_F(UpdateNotificationTest, StatedCrcIsReadFromItsFixedPlace)
{
    const std::string path = directory.path() + "/image.bin";
    struct Case {
        std::string text;
        uint32_t stated;
    };
    // The text may start anywhere in its line, and the first line that has it wins over a later
    // one. A number that is not hex, a line that ends too early and a missing line give 0, so a
    // stated 000000 cannot be told from a failure.
    const Case cases[] = {
        {"TOTAL CRC : 0x    00BEEF\n", 0xBEEF},
        {"head\nxx TOTAL CRC : 0x    123456 tail\nTOTAL CRC : 0x    000001\n", 0x123456},
        {"TOTAL CRC : 0x    000000\n", 0},
        {"TOTAL CRC : 0x    zz\n", 0},
        {"TOTAL CRC short\n", 0},
        {"no such line\n", 0},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        put(path, c.text);
        EXPECT_EQ(readFileTotalCrc(path.c_str()), c.stated) << c.text;
    }
    EXPECT_EQ(readFileTotalCrc((path + ".missing").c_str()), 0U);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image.bin.missing read CRC failed"), std::string::npos);
    put(path, "123456789");
    // 0x4B37 is the known check value of CRC-16/MODBUS for "123456789". A missing file gives
    // 0xFFFF, the start value of that CRC.
    EXPECT_EQ(calcFileCrc(path.c_str()), 0x4B37);
    EXPECT_EQ(calcFileCrc((path + ".missing").c_str()), 0xFFFF);
}

TEST_F(UpdateNotificationTest, ReportsOfSeveralUisAreCountedTogether)
{
    testing::internal::CaptureStdout();
    const int uis = 3;
    processFileTransferInitiated(frame(0x153, {1}));
    // The same report must come once from each of the three UIs. The first two are counted
    // silently and the third releases one event, not three.
    processFileUpgradeStatus(frame(0x156, {0, 2, 0}), uis);
    processFileUpgradeStatus(frame(0x156, {0, 2, 0}), uis);
    EXPECT_TRUE(events.empty()) << "the other UIs' reports are awaited";
    processFileUpgradeStatus(frame(0x156, {0, 2, 0}), uis);
    EXPECT_EQ(events, std::vector<std::string>{download("controllerSoftware", "SIB", 0)});

    events.clear();
    // Reports are counted across UI board types: UIB, UIC and UIB make three, and each type that
    // took part gets one event.
    processFileUpgradeStatus(frame(0x156, {0, 1, 0}), uis);
    processFileUpgradeStatus(frame(0x156, {0, 8, 0}), uis);
    processFileUpgradeStatus(frame(0x156, {0, 1, 0}), uis);
    EXPECT_EQ(events, (std::vector<std::string>{download("controllerSoftware", "UIB", 0),
                                                download("controllerSoftware", "UIC", 0)}));

    events.clear();
    // A new transfer start does not undo this: three SIB reports would have completed the set
    // before the UI boards reported.
    processFileTransferInitiated(frame(0x153, {1}));
    for (int i = 0; i < 3; ++i)
        processFileUpgradeStatus(frame(0x156, {0, 2, 0}), uis);
    EXPECT_TRUE(events.empty()) << "once a UI board type reported, only UI board types are reported";

    events.clear();
    processFileUpgradeStatus(frame(0x156, {0, 15, 0}), uis);
    processFileUpgradeStatus(frame(0x156, {0, 255, 8}), uis);
    EXPECT_TRUE(events.empty()) << "file types above 14 are ignored";
    put(handOff("SIBUImg.bin"), "sib");
    // Types 12 and 13 are reported at once, without waiting for the other two UIs.
    processFileUpgradeStatus(frame(0x156, {0, 12, 1}), uis);
    processFileUpgradeStatus(frame(0x156, {0, 13, 0}), uis);
    EXPECT_EQ(events, (std::vector<std::string>{download("config", "GCW", 1),
                                                download("controllerSoftware", "FUM_PACKAGE", 0)}));
    EXPECT_TRUE(fs::exists(handOff("SIBUImg.bin"))) << "a configuration failure leaves the images alone";
    testing::internal::GetCapturedStdout();
}

TEST_F(UpdateNotificationTest, FailureReportsGiveUpAndAllDoneEndsTheGatewayFileReceive)
{
    put(handOff("MENU.cbr"), "menu");
    put(handOff("SIBUImg.bin"), "sib");
    // Statuses 3 and 1 both count as failure. The menu failure removes the menu, and the failure
    // of one image drops the whole image set.
    processFileUpgradeStatus(frame(0x156, {0, 5, 3}), 1);
    processFileUpgradeStatus(frame(0x156, {0, 2, 1}), 1);
    EXPECT_EQ(events, (std::vector<std::string>{menuFailed, allImagesFailed}));
    EXPECT_TRUE(folder("fileUploadDownload").empty());
    // The failure took the menu's count back to 0: one UI's later report completes it.
    events.clear();
    processFileUpgradeStatus(frame(0x156, {0, 5, 0}), 1);
    EXPECT_EQ(events, std::vector<std::string>{menuDone});

    events.clear();
    // The second byte is the same in both frames, so it is the first byte, 0xF0 against 0x10, that
    // decides whether the gateway's file receive starts.
    processFtStart(frame(0x200, {0x10, 0xC8}));
    EXPECT_FALSE(isGatewayFileReceiveActive());
    processFtStart(frame(0x200, {0xF0, 0xC8}));
    EXPECT_TRUE(isGatewayFileReceiveActive());
    EXPECT_EQ(storedColumn("file_transfer_state"), "1");
    put(handOff("MENU.cbr"), "menu");
    rounds(12);
    EXPECT_TRUE(frames().empty()) << "no round while the fryer sends a file";
    // This start frame does not end the receive; it takes status 8 from both UIs, which also puts
    // the stored states back to 0.
    processFtStart(frame(0x200, {0xF0, 0x05}));
    processFileUpgradeStatus(frame(0x156, {0, 2, 8}), 2);
    EXPECT_TRUE(isGatewayFileReceiveActive()) << "one of two UIs";
    processFileUpgradeStatus(frame(0x156, {0, 2, 8}), 2);
    EXPECT_FALSE(isGatewayFileReceiveActive());
    EXPECT_EQ(storedColumn("file_transfer_state"), "0");
    EXPECT_EQ(storedColumn("file_sw_failed_state"), "0");
    EXPECT_EQ(events, (std::vector<std::string>{R"({"event":"updateRequested","fileType":"Firmware"})",
                                                download("controllerSoftware", "All images", 0)}));
}

TEST_F(UpdateNotificationTest, PackageEntriesGetTheirFixedNamesAndOnlyRegularFilesLeave)
{
    const std::string fixture = directory.path() + "/fixture";
    // A directory whose name fits the FIB pattern. Together with the link below it checks that a
    // matching name is not enough: the entry must be a regular file.
    fs::create_directories(fixture + "/docs_fib.bin");
    put(fixture + "/Main_UIB_v2.BIN", "uib");
    put(fixture + "/sib.bin", image("sib"));
    put(fixture + "/readme.txt", "read me");
    put(fixture + "/docs_fib.bin/inner", "x");
    const std::string outside = directory.path() + "/outside.bin";
    put(outside, "outside");
    fs::create_symlink(outside, fixture + "/evil_vib.bin");
    const std::string script = directory.path() + "/script/unzip.sh";
    // Stands in for the real unpacking: for the expected package name it copies the fixture into
    // tempFileDownload. cp -a copies the link as a link, so the code under test meets it as such.
    put(script, "#!/bin/sh\n[ \"$1\" = ControllerSoftware.zip ] && cp -a '" + fixture + "/.' '" + directory.path() +
                    "/tempFileDownload/'\n");
    // The script is run as a program, so it needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    put(handOff("ControllerSoftware.zip"), "zip");
    put(handOff("controllerSwAvail.txt"), "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(FWNotification(gateway, 0), 0);
    testing::internal::GetCapturedStdout();
    // 0x0003 is SLUIBImg.bin (0x001) with SIBUImg.bin (0x002). The package and its marker file are
    // gone from the hand-off folder, and the entries that fit no target were dropped.
    EXPECT_EQ(frames(), std::vector<std::string>{"1A2#0003"});
    EXPECT_EQ(folder("fileUploadDownload"), (std::vector<std::string>{"SIBUImg.bin", "SLUIBImg.bin"}));
    EXPECT_TRUE(folder("tempFileDownload").empty());
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "outside");
    EXPECT_TRUE(events.empty());

    // A second package withdraws the notified set first; this one holds nothing usable.
    fs::remove_all(fixture);
    fs::create_directories(fixture);
    put(fixture + "/readme.txt", "read me");
    put(handOff("ControllerSoftware.zip"), "zip");
    put(handOff("controllerSwAvail.txt"), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(FWNotification(gateway, 0), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The images of the first package are withdrawn and deleted although the second brings none in
    // their place, so the call ends with a failure event and -1.
    EXPECT_EQ(frames(), std::vector<std::string>{"157#02"});
    EXPECT_EQ(events, std::vector<std::string>{allImagesFailed});
    EXPECT_NE(log.find("There is no file available in the zip folder"), std::string::npos);
    EXPECT_TRUE(folder("fileUploadDownload").empty());
}

TEST(ControllerPackage, TargetNames)
{
    // Matching ignores case and looks for the board name anywhere in a .bin entry. UIB is tried
    // before SIB, so "uib_sib.bin" becomes SLUIBImg.bin. For a configuration archive the text
    // before "pellor_config" is dropped. An empty target means the entry is not taken, which holds
    // for tz_oqs.hex here although the hand-off folder accepts it.
    const std::pair<const char*, const char*> cases[] = {
        {"Main_UIB_v2.BIN", "SLUIBImg.bin"}, {"uic.bin", "SLUICImg.bin"},      {"UIX_1.bin", "SLUIXImg.bin"},
        {"sib.bin", "SIBUImg.bin"},          {"FIB.BIN", "SLFIBImg.bin"},      {"vib7.bin", "VIBUImg.bin"},
        {"iob.bin", "PXIOBImg.bin"},         {"uib_sib.bin", "SLUIBImg.bin"},  {"uib.hex", ""},
        {"pellor_aws.tar.gz", "pellor_aws.tar.gz"}, {"x_pellor_config_generic.zip", "pellor_config_generic.zip"},
        {"tz_oqs.hex", ""},                  {"readme.txt", ""},
    };
    for (const auto& [entry, target] : cases)
        EXPECT_EQ(controllerTargetName(entry), target) << entry;
}

} // namespace
