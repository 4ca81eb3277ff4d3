// Folders and files that start-up provides: shared folders, the old-layout move and versionNo.
#pragma once

// Brings the version file up to date with iotVersion.
void versioning(const char* path);
// The updates, upload and hand-off folders (steps before the store is opened).
void prepareFolders();
// Notes whether a gateway-module update awaits its final status.
void checkZepuJobStatusFile();
// Moves configuration, modem and certificate files out of /media/service/iotApp/.
void checkBackwardCompConfigFiles();
void moveFileBckwCmp(const char* oldPath, const char* newPath);
