/*
 * Checks the readers that take one value or array out of a JSON text and put it into a buffer,
 * number or table of the caller. They return 1 on success and 0 otherwise, and the tests watch
 * above all what is left in the caller's storage when a value is missing, too long or of the wrong
 * type.
 */
#include "publishSubscribe/json_readers.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(JsonReaders, ObjectValueGivesStringsAsTextAndOthersAsJson)
{
    // Text after the closing brace does not make the object unreadable.
    const char* json = R"({"s":"abc","n":42,"b":true,"o":{"k":1},"z":null} trailing)";
    char buffer[64];
    ASSERT_EQ(getJsonObjectValue(json, "s", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_EQ(getJsonObjectValue(json, "n", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "42");
    ASSERT_EQ(getJsonObjectValue(json, "b", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "true");
    ASSERT_EQ(getJsonObjectValue(json, "o", buffer, sizeof buffer), 1);
    std::string object = buffer;
    EXPECT_EQ(object.front(), '{');
    // A value that does not fit is cut and still counts as found: 4 bytes hold three characters
    // and the terminator.
    char small[4];
    ASSERT_EQ(getJsonObjectValue(json, "o", small, sizeof small), 1);
    EXPECT_EQ(std::string(small), object.substr(0, 3));

    // From here on every call fails, and none may touch the buffer, not even the one given a size
    // of 0.
    std::strcpy(buffer, "unchanged");
    EXPECT_EQ(getJsonObjectValue(json, "z", buffer, sizeof buffer), 0); // null counts as absent
    EXPECT_EQ(getJsonObjectValue(json, "missing", buffer, sizeof buffer), 0);
    EXPECT_EQ(getJsonObjectValue("not json", "s", buffer, sizeof buffer), 0);
    EXPECT_EQ(getJsonObjectValue(R"({"a":{"s":"x"}})", "s", buffer, sizeof buffer), 0); // top level only
    EXPECT_EQ(getJsonObjectValue(json, "s", buffer, 0), 0);
    EXPECT_STREQ(buffer, "unchanged");
}

TEST(JsonReaders, IntAndBoolReaders)
{
    const char* json = R"({"i":17,"t":true,"f":false,"s":"25"})";
    int value = 0;
    EXPECT_EQ(getJsonIntValue(json, "i", &value), 1);
    EXPECT_EQ(value, 17);
    // A number written as a string is converted too.
    EXPECT_EQ(getJsonIntValue(json, "s", &value), 1);
    EXPECT_EQ(value, 25);
    EXPECT_EQ(getJsonIntValue(json, "x", &value), 0);
    EXPECT_EQ(getJsonIntValue(nullptr, "x", &value), 0);
    // Starting at 7 shows that both true and false are really written.
    uint8_t flag = 7;
    EXPECT_EQ(getJsonBoolValue(json, "t", &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(getJsonBoolValue(json, "f", &flag), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(getJsonBoolValue("[1]", "t", &flag), 0);
}

TEST(JsonReaders, ArrayNeverFillsMoreSlotsThanTheTableHolds)
{
    std::string json = R"({"jobs":[)";
    // One element more than the table has slots: j40 is left out, and the call still succeeds.
    for (int i = 0; i < 41; ++i) {
        json += i ? ",\"j" : "\"j"; // appended piece by piece: GCC 12 -Wrestrict misfires on "x" + string
        json += std::to_string(i);
        json += '"';
    }
    json += "]}";
    std::vector<char[jsonArraySlotSize]> table(40);
    int count = 0;
    EXPECT_EQ(getJsonObjectArray(json.c_str(), "jobs", table.data(), 40, &count), 1);
    EXPECT_EQ(count, 40);
    EXPECT_STREQ(table[39], "j39");
}

TEST(JsonReaders, ArrayElementsAsTextAndOverlongOnesEmpty)
{
    std::string json = R"({"a":[{"x":1},"s",")" + std::string(2048, 'l') + R"("]})";
    std::vector<char[jsonArraySlotSize]> table(5);
    int count = -1;
    // The overlong element is counted and its slot emptied, so the result is 0 although the other
    // two are usable.
    EXPECT_EQ(getJsonObjectArray(json.c_str(), "a", table.data(), 5, &count), 0); // the last one did not fit
    EXPECT_EQ(count, 3);
    EXPECT_EQ(table[0][0], '{');
    EXPECT_STREQ(table[1], "s");
    EXPECT_STREQ(table[2], "");

    // For an empty array the count is not written, so callers cannot rely on it after a 0.
    count = -1;
    EXPECT_EQ(getJsonObjectArray(R"({"a":[]})", "a", table.data(), 5, &count), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(getJsonObjectArray(R"({"a":"no"})", "a", table.data(), 5, &count), 0);
}

} // namespace
