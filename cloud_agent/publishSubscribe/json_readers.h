// One-key readers of JSON texts: every agent module takes values out of texts through them.
// All results: 1 found, 0 not found. Only top-level keys of an object are looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t jsonArraySlotSize = 2048;
constexpr int jsonArrayMaxElements = 100;

// A string as its characters, any other value as its JSON text; at most size - 1 characters.
int getJsonObjectValue(const char* json, const char* key, char* buffer, size_t size);
int getJsonIntValue(const char* json, const char* key, int* value);
int getJsonBoolValue(const char* json, const char* key, uint8_t* value);
// Copies the elements of one array into consecutive slots, never more than slotCount.
int getJsonObjectArray(const char* json, const char* key, char (*table)[jsonArraySlotSize], int slotCount,
                       int* count);

// A value written into a JSON string: quote, backslash and control characters escaped; every
// other byte kept as it is.
std::string jsonEscape(std::string_view value);
