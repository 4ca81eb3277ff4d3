// Update packages: what a downloaded job file is, its hand-off to the CAN program or the user
// interface, and the texts that announce updates and restarts.
#pragma once

#include <cstdint>
#include <string>

enum PackageKind : uint8_t { ControllerSoftwarePackage = 0, ConfigurationPackage = 1, LocalSoftwarePackage = 2 };

constexpr size_t fileNameBufferSize = 100;

// A controller-type job file lying in the firmware updates folder: renamed, classified and
// handed on. false when the package was rejected (reported FAILED 50 with the job type).
bool handOffControllerPackage(const char* fileName, const char* fileFormat, const char* jobType,
                              const char* statusTopic);
// A menu job file lying in the hand-off folder: renamed to MENU.cbr and announced to the user
// interface; downloadTime is the download's epoch seconds as text.
void handOffMenu(const char* fileName, const char* fileFormat, const char* downloadTime);

// 1 when folder/received was renamed to folder/expected, else 0. The format text must name the
// extension, in lower or upper case.
int checkAndRenameUploadFiles(const char* received, const char* expected, const char* format,
                              const char* extension, const char* folder);
// 0 accepted (sets updFileType and the kind's flag), 1 rejected.
int checkArchievedFiles(const char* packagePath);
// 0 controller software hand-off, 1 configuration install, 2 local software install.
void notifyFirmwareUpdate(int kind, const char* statusTopic);

// {"event":"pellorRestartRequest","reason":R}; "undefined" without a reason. The sender's result.
int sendToPellorResetRequest(const char* reason);
// The name of the last regular file the folder's listing returns, into name (fileNameBufferSize
// bytes); unchanged when there is none.
void readFileName(const char* folder, char* name);
// The multi-line "UpdateAvailable" text for the user interface.
std::string updateAvailableText(long long timestamp, const char* noEarlierThan, const char* path);

// The power-on notice to the user interface about waiting menu or firmware files.
void sendDbusNotificationforUI();
