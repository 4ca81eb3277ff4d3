// The installs the agent carries out itself: configuration and local software packages. Both
// report the final status (on the job of firmwareupdatestat.dat, else statusTopic) and ask the
// CAN program to restart after a successful install.
#pragma once

// Folders are the real paths, each ending with "/".
void processFryerConf(const char* packageName, const char* firmwareFolder, const char* configFolder,
                      const char* statusTopic);
void processLocalSwUpdate(const char* packageName, const char* firmwareFolder, const char* configFolder,
                          const char* statusTopic);
