/*
 * Each reader parses the text anew, looks up one top-level key and copies the value out before the
 * parsed tree is released, so no result points into json-c memory. A failed lookup leaves the
 * caller's output untouched, so callers set their defaults beforehand. jsonEscape serves the other
 * direction, for values put into a text.
 */
#include "publishSubscribe/json_readers.h"

#include "log.h"

#include <cstdio>
#include <cstring>
#include <json-c/json.h>
#include <memory>

namespace {

struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonHandle = std::unique_ptr<json_object, JsonRelease>;

// Parses the first complete value of the text; what follows it is ignored.
JsonHandle parseFirstValue(const char* json)
{
    std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tokener(json_tokener_new(), json_tokener_free);
    if (!tokener)
        return nullptr;
    return JsonHandle(json_tokener_parse_ex(tokener.get(), json, static_cast<int>(std::strlen(json))));
}

// The member's value, or nullptr when absent or JSON null.
json_object* member(json_object* root, const char* key)
{
    json_object* value = nullptr;
    // json-c reports a JSON null as a present key with a null pointer, so absent and null look
    // alike to callers; a root that is no object has no members.
    if (!json_object_is_type(root, json_type_object) || !json_object_object_get_ex(root, key, &value))
        return nullptr;
    return value;
}

void copyCut(char* buffer, size_t size, const char* text)
{
    // size must be at least 1, or size - 1 would wrap around. With size 5, "abcdef" becomes
    // "abcd".
    size_t length = std::strlen(text);
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// The shared steps of the integer readers, with their log lines.
json_object* numberMember(const char* json, const char* key, JsonHandle& root)
{
    if (json == nullptr || key == nullptr) {
        LOG_ERROR("json buff null");
        return nullptr;
    }
    root = parseFirstValue(json);
    if (!root) {
        LOG_ERROR("med_obj buff null");
        return nullptr;
    }
    json_object* value = member(root.get(), key);
    if (value == nullptr)
        LOG_ERROR("medi_array_obj_name buff null");
    return value;
}

} // namespace

int getJsonObjectValue(const char* json, const char* key, char* buffer, size_t size)
{
    if (json == nullptr || key == nullptr || buffer == nullptr || size == 0)
        return 0;
    JsonHandle root = parseFirstValue(json);
    if (!root)
        return 0;
    json_object* value = member(root.get(), key);
    if (value == nullptr)
        return 0;
    const char* text = json_object_get_string(value);
    if (text == nullptr) {
        LOG_ERROR("buff null");
        return 0;
    }
    copyCut(buffer, size, text);
    return 1;
}

// json-c converts on the way: the string "12" gives 12, and a text that is no number gives 0,
// still with result 1.
int getJsonIntValue(const char* json, const char* key, int* value)
{
    JsonHandle root;
    json_object* number = numberMember(json, key, root);
    if (number == nullptr || value == nullptr)
        return 0;
    *value = json_object_get_int(number);
    return 1;
}

int getJsonBoolValue(const char* json, const char* key, uint8_t* value)
{
    // Read as an integer, so true and -3 give 1, while 0.5 is cut to 0 and gives 0.
    int number = 0;
    if (getJsonIntValue(json, key, &number) == 0 || value == nullptr)
        return 0;
    *value = number != 0 ? 1 : 0;
    return 1;
}

int getJsonObjectArray(const char* json, const char* key, char (*table)[jsonArraySlotSize], int slotCount,
                       int* count)
{
    if (json == nullptr || key == nullptr || table == nullptr || count == nullptr)
        return 0;
    JsonHandle root = parseFirstValue(json);
    if (!root)
        return 0;
    json_object* array = member(root.get(), key);
    if (array == nullptr || !json_object_is_type(array, json_type_array))
        return 0;
    int taken = static_cast<int>(json_object_array_length(array));
    if (taken > jsonArrayMaxElements)
        taken = jsonArrayMaxElements;
    if (taken > slotCount)
        taken = slotCount;
    int result = 0;
    for (int index = 0; index < taken; ++index) {
        *count = index + 1;
        // Zeroed before the element is judged, so a null or overlong element leaves an empty slot
        // but still counts, and slot numbers stay equal to array positions.
        std::memset(table[index], 0, jsonArraySlotSize);
        const char* text = json_object_get_string(json_object_array_get_idx(array, static_cast<size_t>(index)));
        // Unlike in copyCut nothing is shortened: a slot may hold a JSON text to be parsed again,
        // and a cut one would not parse. 2047 characters fit, 2048 do not.
        if (text != nullptr && std::strlen(text) <= jsonArraySlotSize - 1) {
            std::memcpy(table[index], text, std::strlen(text));
            result = 1;
        } else {
            result = 0;
        }
    }
    return result;
}

std::string jsonEscape(std::string_view value)
{
    std::string out;
    // unsigned char keeps UTF-8 bytes from 0x80 up from counting as negative and so as control
    // characters.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
