// The dispatcher's own handling: versions kept from their frames and the filtration skip.
#include "dispatch/can_dispatch.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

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
    setFibVersionReceived(false);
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
    for (const auto& c : cases) {
        parseCanMessage(makeFrame(0x193, {1, 0, c.mode}));
        EXPECT_EQ(skipNextFiltrationMessage, c.skip) << int(c.mode);
    }
    parseCanMessage(makeFrame(0x193, {1, 0, 3}));
    parseCanMessage(makeFrame(0x025, {1, 0, 0}));
    EXPECT_EQ(skipNextFiltrationMessage, 0) << "the next FILTRATION frame only resets the mode";
}

TEST(Dispatch, UnknownAndEmptyIdentifiersAreIgnored)
{
    for (canid_t id : {0x000u, 0x007u, 0x027u, 0x27Du, 0x7FFu, 0x80000001u})
        parseCanMessage(makeFrame(id, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    SUCCEED();
}

} // namespace
