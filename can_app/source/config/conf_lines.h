// Line rules of fryer.conf: KEY=value lines, keys found anywhere in a line.
#pragma once

#include <cstddef>
#include <functional>

// Longest line read at once; a longer line is read as several lines of this length.
inline constexpr size_t kConfLineMax = 511;

// Calls `onLine` for every line of the file, each cut at its first CR or LF.
// False when the file cannot be opened.
bool forEachConfLine(const char* path, const std::function<void(const char* line)>& onLine);

// The value of `key` (which includes its "=") in `line`: the text behind the key's first
// occurrence, or nullptr when the key does not occur.
const char* findConfValue(const char* line, const char* key);

// Copies at most `limit` characters of `value` into `out` (room for limit + 1); longer
// values are cut, the same for every key.
void copyConfValue(char* out, size_t limit, const char* value);
