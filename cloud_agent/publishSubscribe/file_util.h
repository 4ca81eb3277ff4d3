// Small whole-file helpers of the agent.
#pragma once

#include <optional>
#include <string>

// Reads a whole file of at most 500 bytes into a zeroed buffer of at least 501 bytes;
// 0 read, -1 failed (also a file opened read-only fails, as the agent opens it for update).
int FileRead(const char* path, char* buffer);

bool fileExists(const std::string& path);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
// The same, with the errno of a failed open or read in error (ENOENT: there is no file).
std::optional<std::string> readWholeFile(const std::string& path, int& error);

// Replaces the file through a temporary file in the same folder, synced before the
// rename, so a power loss leaves either the old or the new file.
bool writeFileAtomically(const std::string& path, const std::string& content);
