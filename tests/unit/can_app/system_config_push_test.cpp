// The system-configuration push: header, data frames of the record and the CRC, high byte first.
#include "config/fryer_config.h"
#include "dispatch/can_dispatch.h"
#include "fryer_upload/system_config_push.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One frame as the code under test wrote it. The generated comparison covers id, length and bytes,
// so whole pushes can be compared as lists.
struct Written {
    canid_t id;
    std::vector<uint8_t> data; // can_dlc bytes
    bool operator==(const Written&) const = default;
};

// Lets the test framework print a differing frame as its id and bytes in hex instead of raw
// memory.
std::ostream& operator<<(std::ostream& out, const Written& frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", frame.id);
    out << text << " [";
    for (uint8_t byte : frame.data) {
        std::snprintf(text, sizeof text, " %02X", byte);
        out << text;
    }
    return out << " ]";
}

class SystemConfigPushTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the socket write. The function captures this fixture, so TearDown has to remove
        // it.
        setSystemConfigWriterForTests([this](int, const struct can_frame& frame) {
            // Checked before anything is recorded, so the list holds only frames whose write
            // succeeded. Returning false plays a short write.
            if (writesLeft == 0)
                return false;
            --writesLeft;
            written.push_back({frame.can_id, std::vector<uint8_t>(frame.data, frame.data + frame.can_dlc)});
            // What the socket sees past the length is zero.
            for (unsigned i = frame.can_dlc; i < CAN_MAX_DLEN; ++i)
                EXPECT_EQ(frame.data[i], 0);
            return true;
        });
    }
    void TearDown() override
    {
        setSystemConfigWriterForTests({});
        resetFryerConfigForTests();
    }
    void configure(const std::string& lines)
    {
        char path[] = "/tmp/syscfg_conf_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        std::ofstream(path) << lines;
        // Values read earlier would otherwise remain for keys that the new file does not mention,
        // which matters where one test configures several times.
        resetFryerConfigForTests();
        readConfigFile(path);
        // The settings have been read by now, so the file need not outlive this call.
        unlink(path);
    }
    static struct can_frame frame(canid_t id, uint8_t byte)
    {
        // The braces zero the whole frame, including the data bytes past the length.
        struct can_frame f {};
        f.can_id = id;
        f.can_dlc = 1;
        f.data[0] = byte;
        return f;
    }
    std::vector<Written> written;
    // Far more than any push here needs; a test lowers it to make a certain write fail.
    int writesLeft = 1000;
};

TEST_F(SystemConfigPushTest, RecordGoesOutInFramesOfEightThenItsCrc)
{
    // 11 + 5 + 8 + 3 + 3 = 30 bytes.
    configure("DEVICE_TYPE=GAS\nNETWORK_MODE=WI-FI\nDHCP=YES\nNUMBER_OF_UI=2\nKEY_MGMT=wpa2-psk\nSSID=Home\n"
              "PSK=secret7\nSTOREID=77\nSERIAL_NUMBER=A1\n");
    uint8_t record[kSystemConfigSize];
    ASSERT_EQ(getSystemConfigRecord(record), 30);
    sendSystemConfigToFryer(5);
    // The 30 bytes fill three frames of eight and leave six for the last. Each text keeps its
    // closing zero, so "77" and "A1" share a frame and are told apart by it.
    std::vector<Written> expected = {
        {0x27A, {1, 1, 1, 2, 0, 0, 0, 0}},
        {0x27A, {0, 0, 2, 'H', 'o', 'm', 'e', 0}},
        {0x27A, {'s', 'e', 'c', 'r', 'e', 't', '7', 0}},
        {0x27A, {'7', '7', 0, 'A', '1', 0}},
    };
    // The last frame carries the CRC and is checked separately below.
    ASSERT_EQ(std::vector<Written>(written.begin(), written.end() - 1), expected);
    // CRC-16/MODBUS of the 30 bytes, worked out by hand from the bytes above.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < 30; ++i) {
        // Each byte enters at the low end and is shifted out to the right. A 1 that falls out
        // folds in 0xA001, the bit-reversed form of the polynomial 0x8005.
        crc ^= record[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    // The high byte goes first here, whereas Modbus RTU itself sends this CRC low byte first.
    EXPECT_EQ(written.back(), (Written{0x27B, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)}}));
}

TEST_F(SystemConfigPushTest, LengthsAndCrcOrder)
{
    // An empty record is 11 fixed bytes and four closing zeros, 15 in all. A store id of one
    // character makes 16, which fills two frames exactly with no empty third; an SSID of five
    // makes 20, leaving a frame of four.
    struct {
        const char* conf;
        std::vector<size_t> frameSizes;
        std::vector<uint8_t> crc; // nullptr: not checked
    } cases[] = {
        {"", {8, 7}, {0xBF, 0x40}},              // no file: 15 zero bytes
        {"STOREID=7\n", {8, 8}, {}},              // 16
        {"SSID=abcde\n", {8, 8, 4}, {}},          // 20
    };
    for (const auto& c : cases) {
        configure(c.conf);
        written.clear();
        sendSystemConfigToFryer(5);
        // One frame more than the data needs, for the CRC. It must hold before the frames are
        // indexed below.
        ASSERT_EQ(written.size(), c.frameSizes.size() + 1) << c.conf;
        for (size_t i = 0; i < c.frameSizes.size(); ++i)
            EXPECT_EQ(written[i].data.size(), c.frameSizes[i]) << c.conf << " frame " << i;
        EXPECT_EQ(written.back().id, 0x27Bu);
        // An empty list means that only the position and id of the CRC frame are checked for this
        // case.
        if (!c.crc.empty()) {
            EXPECT_EQ(written.back().data, c.crc);
        }
    }
}

TEST_F(SystemConfigPushTest, ShortWriteEndsThePush)
{
    configure("SSID=abcde\n");
    // This record of 20 bytes needs three data frames. The third write fails, and the CRC must not
    // follow an incomplete record.
    writesLeft = 2;
    sendSystemConfigToFryer(5);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.back().id, 0x27Au);
    writesLeft = 0;
    // Called on their own, the header and CRC writers report the failed write with -1.
    EXPECT_EQ(writeConfigHeaderFrame(1, 5), -1);
    EXPECT_EQ(writeSystemConfigCrcFrame(5), -1);
}

TEST_F(SystemConfigPushTest, DispatcherAnswersRequestAndReady)
{
    configure("");
    parseCanMessage(frame(0x226, 0x05));
    EXPECT_EQ(written, (std::vector<Written>{{0x279, {0x04, 0x05}}}));
    // Only the value 1 means ready; its neighbours 0 and 2 and the largest byte start no push.
    for (uint8_t value : {0, 2, 0xFF}) {
        written.clear();
        parseCanMessage(frame(0x27C, value));
        EXPECT_TRUE(written.empty()) << int(value);
    }
    for (int round = 0; round < 2; ++round) { // every repetition is answered
        written.clear();
        parseCanMessage(frame(0x27C, 1));
        // The 15 bytes of the empty record take frames of 8 and 7, and the CRC makes three.
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written.back(), (Written{0x27B, {0xBF, 0x40}}));
    }
    written.clear();
    // The next id with the same data byte shows that the dispatcher goes by the exact id.
    parseCanMessage(frame(0x27D, 1));
    EXPECT_TRUE(written.empty());
}

} // namespace
