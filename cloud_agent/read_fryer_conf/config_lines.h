// Line rules shared by the agent's configuration readers: a read takes at most 199
// characters (a longer line is read as several), the line is cut at its first CR or LF,
// and a key is found anywhere in it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

constexpr size_t configLineSize = 200;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using ConfigFile = std::unique_ptr<FILE, FileClose>;

ConfigFile openConfigFile(const char* path);

// Next line into line (cut at CR/LF); false at the end of the file.
bool readConfigLine(FILE* file, char (&line)[configLineSize]);

// The text after the key's first occurrence in the line, or nullptr.
const char* valueAfterKey(const char* line, const char* key);

// Copies at most size - 1 characters and terminates.
void copyValue(char* field, size_t size, const char* value);
