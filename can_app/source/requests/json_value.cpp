/*
 * Reads single values from JSON command texts and converts their leading digits to a number. Each
 * lookup parses the whole text anew and frees it on return, so only the copy in the caller's
 * buffer remains.
 */
#include "requests/json_value.h"

#include <cctype>
#include <cstring>

#include "log.h"

int getJsonObjectValue(const char* text, const char* key, char* destination, size_t size)
{
    if (text == nullptr || text[0] == '\0') {
        LOG_ERROR("json buff null");
        return 0;
    }
    JsonObjectPtr root(json_tokener_parse(text));
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        LOG_ERROR("med_obj buff null");
        return 0;
    }
    json_object* member = nullptr;
    if (!json_object_object_get_ex(root.get(), key, &member)) {
        LOG_ERROR("medi_array_obj_name buff null");
        return 0;
    }
    // A JSON null arrives as a null member and counts as not found; a number is read in its text
    // form.
    const char* value = member != nullptr ? json_object_get_string(member) : nullptr;
    if (value == nullptr) {
        LOG_ERROR("buff null");
        return 0;
    }
    size_t length = std::strlen(value);
    // The terminator needs a place too, so a 10-byte buffer takes at most 9 characters.
    if (destination == nullptr || size == 0 || length >= size)
        return 0;
    std::memcpy(destination, value, length + 1);
    return 1;
}

std::int64_t leadingDecimal(const char* text)
{
    if (text == nullptr)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::int64_t value = 0; // 64 bits on the board too: the digits past 12 are ignored on both
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // The largest result is twelve nines: 99999999999 is still below the limit and takes one
        // more digit.
        if (value < INT64_C(100000000000))
            value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}
