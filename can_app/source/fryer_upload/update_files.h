// The files of an update: where they live, and the checks on controller images.
#pragma once

#include <cstdint>
#include <string>

// Paths under the program folder /opt/pellor/can_app/ (a test folder in tests).
std::string canAppPath(const std::string& relative);
std::string handOffPath(const std::string& name); // fileUploadDownload/<name>
std::string unpackPath(const std::string& name);  // tempFileDownload/<name>
// True when the name is present in fileUploadDownload/ (a dangling link counts as missing).
bool handOffFileExists(const char* name);

// The CRC an image states in its first "TOTAL CRC" line: the six characters 18 past the "T",
// read as hexadecimal; 0 when the line, the number or the file is missing (logged).
uint32_t readFileTotalCrc(const char* path);
// CRC-16/MODBUS of the whole file from 0xFFFF; 0xFFFF when it cannot be opened.
uint16_t calcFileCrc(const char* path);

// Deletes a file of fileUploadDownload/ (a link is removed, never followed).
void removeHandOffFile(const char* name);

void setCanAppFolderForTests(const char* folder); // nullptr: the real one
