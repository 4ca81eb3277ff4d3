// The one-key JSON reader and the decimal parse of the command values.
#include <cstring>
#include <gtest/gtest.h>

#include "requests/json_value.h"

namespace {

TEST(JsonValueTest, ReadsOneTopLevelValueAsText)
{
    struct Case {
        const char* text;
        const char* key;
        int result;
        const char* value; // the destination afterwards ("keep" when untouched)
    };
    const Case cases[] = {
        {R"({"ui_id":"3"})", "ui_id", 1, "3"},
        {R"({"ui_id":12})", "ui_id", 1, "12"},
        {R"({"a":{"ui_id":1}})", "ui_id", 0, "keep"},      // only top-level members
        {R"({"ui_id":null})", "ui_id", 0, "keep"},
        {R"({"other":1})", "ui_id", 0, "keep"},
        {"oilQuality ui_id 3", "ui_id", 0, "keep"},
        {"", "ui_id", 0, "keep"},
        {R"({"ui_id":"123456789"})", "ui_id", 1, "123456789"}, // exactly the field
        {R"({"ui_id":"1234567890"})", "ui_id", 0, "keep"},     // one too many
        {R"({"ui_id":true})", "ui_id", 1, "true"},
    };
    for (const Case& c : cases) {
        char field[10] = "keep";
        EXPECT_EQ(getJsonObjectValue(c.text, c.key, field), c.result) << c.text;
        EXPECT_STREQ(field, c.value) << c.text;
    }
    char field[10] = "keep";
    EXPECT_EQ(getJsonObjectValue(nullptr, "ui_id", field), 0);
    EXPECT_STREQ(field, "keep");
}

TEST(JsonValueTest, LeadingDecimal)
{
    EXPECT_EQ(leadingDecimal("42"), 42);
    EXPECT_EQ(leadingDecimal("42abc"), 42);
    EXPECT_EQ(leadingDecimal("abc"), 0);
    EXPECT_EQ(leadingDecimal(""), 0);
    EXPECT_EQ(leadingDecimal(nullptr), 0);
    EXPECT_EQ(leadingDecimal("-5"), -5);
    EXPECT_GT(leadingDecimal("99999999999999999999999"), 0); // no overflow
    // The same values where long has 32 bits: past 2^31 nothing wraps, 12 digits at most are taken.
    EXPECT_EQ(leadingDecimal("4294967297"), INT64_C(4294967297));
    EXPECT_EQ(leadingDecimal("99999999999999999999999"), INT64_C(999999999999));
    EXPECT_EQ(leadingDecimal("-2147483649x"), INT64_C(-2147483649));
}

} // namespace
