// Small whole-file helpers of the agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

// Reads a whole file of at most 500 bytes into a zeroed buffer of at least 501 bytes;
// 0 read, -1 failed (also a file opened read-only fails, as the agent opens it for update).
int FileRead(const char* path, char* buffer);

bool fileExists(const std::string& path);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
// The same, with the errno of a failed open or read in error (ENOENT: there is no file).
std::optional<std::string> readWholeFile(const std::string& path, int& error);

// Replaces the file through a temporary file of the given mode in the same folder, synced
// before the rename, so a reader or a power loss sees either the old or the new file.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644);

// Writes all the bytes, going on after interruptions; false on an error.
bool writeAll(int fd, const char* data, size_t size);
