// Decimal values of outside texts: the same on 32 and 64 bits, held within int.
#include "decimal.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalInt, ReadsLikeStrtolAndHoldsLargeNumbersAtTheLimits)
{
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1; the expected value is the int
    // maximum instead.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},          {" -17x", -17},         {"+8", 8},
        {"", 0},             {"abc", 0},             {"2147483647", 2147483647},
        {"2147483648", 2147483647},                  {"4294967297", 2147483647},
        {"99999999999999999999999", 2147483647},     {"-2147483648", -2147483647 - 1},
        {"-4294967297", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decimalInt(c.text), c.value) << c.text;
    // Null reads as 0; it stays out of the table, whose texts are streamed into failure messages.
    EXPECT_EQ(decimalInt(nullptr), 0);
}

} // namespace
