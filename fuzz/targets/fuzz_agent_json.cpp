// The agent's one-key JSON readers and its JSON escaping. The input is the key, a NUL and the
// JSON text (a C string, as every caller passes one).
#include "agent_env.h"

#include "publishSubscribe/json_readers.h"

#include <cstring>
#include <json-c/json.h>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t sizes = input.byte();
    const std::string key(input.text());
    const std::string_view raw = input.rest();
    const std::string json = fuzz::cText(raw);

    // Buffers of every size from 1 up, so a reader that writes past its size is caught.
    const size_t bufferSize = 1 + sizes % 64;
    auto buffer = std::make_unique<char[]>(bufferSize);
    if (getJsonObjectValue(json.c_str(), key.c_str(), buffer.get(), bufferSize) == 1 &&
        std::strlen(buffer.get()) >= bufferSize)
        __builtin_trap();
    int number = 0;
    getJsonIntValue(json.c_str(), key.c_str(), &number);
    uint8_t flag = 0;
    getJsonBoolValue(json.c_str(), key.c_str(), &flag);
    const int slots = sizes >> 6; // 0 to 3 slots
    auto table = std::make_unique<char[][jsonArraySlotSize]>(static_cast<size_t>(slots) + 1);
    int count = -1;
    getJsonObjectArray(json.c_str(), key.c_str(), table.get(), slots, &count);
    if (count > slots)
        __builtin_trap();

    // An escaped value inside quotes is one JSON string that reads back as the value.
    const std::string quoted = "\"" + jsonEscape(raw) + "\"";
    json_tokener* tokener = json_tokener_new();
    json_object* parsed = json_tokener_parse_ex(tokener, quoted.c_str(), static_cast<int>(quoted.size()));
    if (parsed == nullptr || !json_object_is_type(parsed, json_type_string) ||
        std::string_view(json_object_get_string(parsed), static_cast<size_t>(json_object_get_string_len(parsed))) != raw)
        __builtin_trap();
    json_object_put(parsed);
    json_tokener_free(tokener);
    return 0;
}
