// GATEWAY_INFO frames (0x175) byte for byte, and the gateway data answer per network mode.
#include <algorithm>

#include "can_app/request_test_support.h"
#include "requests/can_requests.h"
#include "services/gateway_answers.h"

using reqtest::frame;
using reqtest::frames;

namespace {

// Calls the senders of gateway information and compares the frames they queue, which the request
// fixture captures in order. The first data byte of each frame is its kind: 0 version, 1 IP
// address, 2 WiFi signal, 3 MAC, 4 cellular signal, 5 and 6 IMEI, 7 to 10 SIM number. The early
// tests pin down single senders; the later ones run the whole gateway data answer, where the
// network mode decides which kinds follow the address and version. Captured frames pile up until
// cleared, so tests that send repeatedly clear them in between.
class GatewayFramesTest : public reqtest::RequestTest {};

TEST_F(GatewayFramesTest, BcdPacking)
{
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(packBcdDigits("35", out, sizeof out), 1u);
    EXPECT_EQ(out[0], 0x35);
    // Two digits share a byte, the first in the high half. An odd count leaves the last low half
    // zero: 12345 becomes 12 34 50.
    EXPECT_EQ(packBcdDigits("12345", out, sizeof out), 3u);
    EXPECT_EQ(out[2], 0x50);
    EXPECT_EQ(packBcdDigits("1234567890", out, sizeof out), 4u); // never past the output
    EXPECT_EQ(out[3], 0x78);
    EXPECT_EQ(packBcdDigits("", out, sizeof out), 0u);
}

TEST_F(GatewayFramesTest, ImeiFrames)
{
    struct Case {
        const char* imei;
        const char* length;
        reqtest::Frame first;
        reqtest::Frame second;
    };
    // Kind 5 carries packed bytes 0 to 5 and kind 6 the rest. Fifteen digits fill eight bytes, so
    // 34 and 50 go into the second frame, zeros follow, and the last byte holds the length 15. An
    // empty IMEI still sends both frames.
    const Case cases[] = {
        {"123456789012345", "15", frame(0x175, 7, {5, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12}),
         frame(0x175, 7, {6, 0x34, 0x50, 0, 0, 0, 15})},
        // Without a length the last byte is packed byte 11.
        {"123456789012345678901234", "", frame(0x175, 7, {5, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12}),
         frame(0x175, 7, {6, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34})},
        {"", "0", frame(0x175, 7, {5}), frame(0x175, 7, {6})},
    };
    for (const Case& c : cases) {
        reqtest::capture().frames.clear();
        EXPECT_EQ(sendImei(c.imei, c.length), 0);
        EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{c.first, c.second})) << c.imei;
    }
}

std::vector<reqtest::Frame> simFrames(const std::string& sim)
{
    reqtest::capture().frames.clear();
    sendSimNum(sim.c_str());
    return frames();
}

TEST_F(GatewayFramesTest, SimNumberFrames)
{
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // The first frame spends a byte on the character count and has room for five characters; the
    // later ones take six. Twenty characters therefore split 5 + 6 + 6 + 3, and the unused bytes
    // stay zero.
    EXPECT_EQ(simFrames(twenty), (std::vector<reqtest::Frame>{
                                     frame(0x175, 7, {7, 20, 'A', 'B', 'C', 'D', 'E'}),
                                     frame(0x175, 7, {8, 'F', 'G', 'H', 'I', 'J', 'K'}),
                                     frame(0x175, 7, {9, 'L', 'M', 'N', 'O', 'P', 'Q'}),
                                     frame(0x175, 7, {10, 'R', 'S', 'T', 0, 0, 0}),
                                 }));
    std::vector<reqtest::Frame> eighteen = simFrames(twenty.substr(0, 18));
    ASSERT_EQ(eighteen.size(), 4u);
    EXPECT_EQ(eighteen[0], frame(0x175, 7, {7, 18, 'A', 'B', 'C', 'D', 'E'}));
    EXPECT_EQ(eighteen[3], frame(0x175, 7, {10, 'R', 0, 0, 0, 0, 0}));
    // Five characters just fit the first frame and a sixth opens a second one. An empty number
    // sends no frame, unlike an empty IMEI.
    EXPECT_EQ(simFrames("12345"), (std::vector<reqtest::Frame>{frame(0x175, 7, {7, 5, '1', '2', '3', '4', '5'})}));
    EXPECT_EQ(simFrames("123456"), (std::vector<reqtest::Frame>{frame(0x175, 7, {7, 6, '1', '2', '3', '4', '5'}),
                                                                frame(0x175, 7, {8, '6'})}));
    EXPECT_TRUE(simFrames("").empty());
}

TEST_F(GatewayFramesTest, MacFrameAndTexts)
{
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x03, 0x4C, 0x5D};
    EXPECT_EQ(sendMacAddressFrameFor(true, mac), 1);
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{frame(0x175, 7, {3, 0x00, 0x1A, 0x2B, 0x03, 0x4C, 0x5D})}));
    // The texts print each byte in hex without a leading zero, so 0x03 shows as 3, while the frame
    // keeps the raw bytes.
    EXPECT_EQ(getWifiMacText(), "WiFiMAC=0:1a:2b:3:4c:5d");
    EXPECT_EQ(getEthernetMacText(), "EthernetMAC=NULL");

    // Sending for the other interface has to turn the earlier WiFi text back into NULL, so one
    // text at a time holds an address.
    sendMacAddressFrameFor(false, mac);
    EXPECT_EQ(getWifiMacText(), "WiFiMAC=NULL");
    EXPECT_EQ(getEthernetMacText(), "EthernetMAC=0:1a:2b:3:4c:5d");
}

TEST_F(GatewayFramesTest, SignalFramesCarryTheConnectionStatus)
{
    setIotConnectionStatus("3");
    sendWifiSignalFrame(4, -60, -95);
    sendCellularSignalFrame("17");
    sendSuiVersionFrame(2, 5, 9);
    sendIpAddressFrame(192, 168, 1, 20);
    setIotConnectionStatus("x"); // not a number: status 0
    sendWifiSignalFrame(0, 0, 0);
    // Negative levels travel as two's complement bytes: -60 is 256 - 60 = 0xC4 and -95 is 0xA1.
    // The connection status 3 closes the WiFi frame and follows the level in the cellular one; the
    // version and address frames do not carry it.
    EXPECT_EQ(frames(), (std::vector<reqtest::Frame>{
                            frame(0x175, 5, {2, 4, 0xC4, 0xA1, 3}),
                            frame(0x175, 7, {4, 17, 3, 0, 0, 0, 0}),
                            frame(0x175, 5, {0, 2, 5, 9, 0}),
                            frame(0x175, 5, {1, 192, 168, 1, 20}),
                            frame(0x175, 5, {2, 0, 0, 0, 0}),
                        }));
}

// Kinds of the queued GATEWAY_INFO frames after the address and version frames (kinds 1
// and 0), which come first.
std::vector<uint8_t> kindsAfterAddressAndVersion()
{
    std::vector<uint8_t> kinds;
    for (const reqtest::Frame& f : frames()) {
        EXPECT_EQ(f.id, 0x175u);
        kinds.push_back(f.data[0]);
    }
    // Skips the leading run of kinds 0 and 1 without checking its length. The check after it fails
    // if such a kind turns up again later, so the order is tested as well.
    auto firstOther = std::find_if(kinds.begin(), kinds.end(), [](uint8_t k) { return k > 1; });
    EXPECT_TRUE(std::all_of(firstOther, kinds.end(), [](uint8_t k) { return k > 1; }));
    return std::vector<uint8_t>(firstOther, kinds.end());
}

TEST_F(GatewayFramesTest, GatewayDataAnswerPerNetworkMode)
{
    struct Case {
        const char* mode;
        std::vector<uint8_t> kinds;
    };
    const Case cases[] = {
        {"", {3}},
        {"ETHERNET", {3, 2}},
        {"CELLULAR", {3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        reqtest::configureFryer({1}, c.mode);
        resetCommandState();
        // The SIM number has 19 characters, split 5 + 6 + 6 + 2, which is why the last frame
        // checked below holds just the final 1 and 0.
        storeModemData(R"({"IMEI":"123456789012345","SIM_NUM":"8991101200003204510","Signal Str":"21","imeiLength":"15"})");
        reqtest::capture().frames.clear();
        handleGatewayDataRequest();
        EXPECT_EQ(kindsAfterAddressAndVersion(), c.kinds) << c.mode;
    }
    // The cellular answer uses the stored modem data.
    std::vector<reqtest::Frame> sent = frames();
    // The frames are those of the last loop case, so CELLULAR has to stay at the end of the table.
    auto signal = std::find_if(sent.begin(), sent.end(), [](const reqtest::Frame& f) { return f.data[0] == 4; });
    ASSERT_NE(signal, sent.end());
    EXPECT_EQ(*signal, frame(0x175, 7, {4, 21}));
    EXPECT_EQ(sent.back(), frame(0x175, 7, {10, '1', '0', 0, 0, 0, 0}));
}

TEST_F(GatewayFramesTest, GatewayDataRequestDuringAnAnswerIsDropped)
{
    // The second request arrives from the sink while the first answer is being queued.
    static int nested;
    // Static so that the lambda can use it without a capture; it keeps its value between runs and
    // needs this reset.
    nested = 0;
    // The counter lets only the first queued frame issue a nested request, so the hook cannot
    // recurse without end. Were that request answered too, kind 3 would appear twice.
    reqtest::capture().onQueue = [] {
        if (nested++ == 0)
            handleGatewayDataRequest();
    };
    handleGatewayDataRequest();
    EXPECT_EQ(kindsAfterAddressAndVersion(), (std::vector<uint8_t>{3}));
    // Once it is done, the next one is answered again.
    reqtest::capture().frames.clear();
    // Without the hook, this request tests only that the busy state has ended.
    reqtest::capture().onQueue = nullptr;
    handleGatewayDataRequest();
    EXPECT_EQ(kindsAfterAddressAndVersion(), (std::vector<uint8_t>{3}));
}

} // namespace
