// The data mode: whether events are stored, published at once or dropped.
#pragma once

#include <atomic>
#include <cstdint>

enum DataMode : int { USE = 1, PULL = 2, STREAM = 3 };

constexpr int defaultDuration = 3600;

extern char modeConfigContent[2][100]; // MODE_TYPE and MODE_DURATION texts
extern std::atomic<int> modeType;
extern std::atomic<int> modeDuration;
extern std::atomic<uint8_t> publishStateflag; // PUBLISH_STATE exactly "enable"
extern std::atomic<uint8_t> enableDb;         // OFFLINE_STORAGE exactly "ENABLE"

void readModeConfig();
// modeType and modeDuration from the texts read (a text that is no number gives 0).
void applyModeConfig();
// Publishing and storage switches from the device configuration, with their log lines.
void applyPublishAndStorageSwitches();
// Rewrites dataModesConfig as a whole; safe from several threads.
void updateDataModesConfigFile(int mode, int duration);
