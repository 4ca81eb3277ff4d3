/*
 * Small stdio helpers for KEY=value files; the ConfigFile handle closes its stream when it goes
 * out of scope.
 */
#include "read_fryer_conf/config_lines.h"

#include <cstring>

// The "e" sets close-on-exec, so child programs do not inherit the file.
ConfigFile openConfigFile(const char* path)
{
    return ConfigFile(std::fopen(path, "re"));
}

bool readConfigLine(FILE* file, char (&line)[configLineSize])
{
    if (std::fgets(line, sizeof line, file) == nullptr)
        return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    return true;
}

const char* valueAfterKey(const char* line, const char* key)
{
    const char* found = std::strstr(line, key);
    return found == nullptr ? nullptr : found + std::strlen(key);
}

void copyValue(char* field, size_t size, const char* value)
{
    if (size == 0)
        return;
    size_t length = std::strlen(value);
    if (length > size - 1)
        length = size - 1;
    // memmove, because value may overlap field.
    std::memmove(field, value, length);
    field[length] = '\0';
}
