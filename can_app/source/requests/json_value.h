// One-key reader of the command texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <json-c/json.h>
#include <memory>

// Copies the text form of the top-level member `key` of the JSON text into destination
// (size bytes, terminator included). 1 found; 0 otherwise, the destination left untouched.
// A value longer than size - 1 characters is not accepted.
int getJsonObjectValue(const char* text, const char* key, char* destination, size_t size);

template <size_t N>
int getJsonObjectValue(const char* text, const char* key, char (&destination)[N])
{
    return getJsonObjectValue(text, key, destination, N);
}

// Owns one parsed json-c object.
struct JsonObjectDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonObjectPtr = std::unique_ptr<json_object, JsonObjectDeleter>;

// Decimal value of the leading digits of a text (an optional sign first); 0 without digits.
// Digits after the value reaches 10^11 are not taken (so it never overflows).
std::int64_t leadingDecimal(const char* text);
