/*
 * Reads a text file line by line into a callback and offers the search and bounded copy with which
 * callers pick values out of those lines.
 */
#include "config/conf_lines.h"

#include <cstdio>
#include <cstring>
#include <memory>

bool forEachConfLine(const char* path, const std::function<void(const char* line)>& onLine)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) {
        return false;
    }
    char line[kConfLineMax + 1];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        // Without a CR or LF this only rewrites the terminator; blank lines arrive as "".
        line[std::strcspn(line, "\r\n")] = '\0';
        onLine(line);
    }
    return true;
}

const char* findConfValue(const char* line, const char* key)
{
    const char* found = std::strstr(line, key);
    return found ? found + std::strlen(key) : nullptr;
}

void copyConfValue(char* out, size_t limit, const char* value)
{
    // Stops at `limit`, so the terminator always fits.
    const size_t length = strnlen(value, limit);
    std::memcpy(out, value, length);
    out[length] = '\0';
}
