/*
 * Turns configuration texts into the atomic switches that say how events are handled.
 * readModeConfig fills the mode texts and applyModeConfig converts them, so they run in that
 * order; applyPublishAndStorageSwitches needs the device configuration slots read first.
 * updateDataModesConfigFile changes the file alone: the texts and atomics keep their values.
 */
#include "publishSubscribe/data_modes.h"

#include "decimal.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/file_util.h"
#include "read_fryer_conf/config_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

char modeConfigContent[2][100];
std::atomic<int> modeType{0};
std::atomic<int> modeDuration{0};
std::atomic<uint8_t> publishStateflag{0};
std::atomic<uint8_t> enableDb{0};

namespace {

std::mutex modeFileMutex;

int decimalOf(const char* text)
{
    return decimalInt(text); // a 100-character slot holds numbers far past int
}

} // namespace

void readModeConfig()
{
    ConfigFile file = openConfigFile(agentPath(paths::dataModesConfig).c_str());
    if (!file) {
        LOG_ERROR("Could not open dataModesConfig file");
        // Not there means mode 0; any other failure is told, and the file is left as it is.
        if (errno != ENOENT)
            LOG_ERROR("dataModesConfig cannot be read (%s); left as it is", std::strerror(errno));
        return;
    }
    // The keys are looked for in turn: a key written before the one sought is missed.
    const char* keys[2] = {"MODE_TYPE=", "MODE_DURATION="};
    char line[configLineSize];
    for (int index = 0; index < 2; ++index) {
        // The second search goes on from the line where the first one ended. If MODE_TYPE= is not
        // found, the first search uses up the file, and both texts keep what they held before.
        while (readConfigLine(file.get(), line)) {
            if (const char* value = valueAfterKey(line, keys[index])) {
                copyValue(modeConfigContent[index], sizeof modeConfigContent[index], value);
                break;
            }
            LOG_INFO("There is no %s field", keys[index]);
        }
    }
    LOG_INFO("ModeType:%s : ModeDuration:%s\n", modeConfigContent[0], modeConfigContent[1]);
}

void applyModeConfig()
{
    modeType.store(decimalOf(modeConfigContent[0]));
    modeDuration.store(decimalOf(modeConfigContent[1]));
}

void applyPublishAndStorageSwitches()
{
    // The two tests differ in case: "enable" here, "ENABLE" for storage. Any other text, an empty
    // slot included, switches off.
    publishStateflag.store(std::strcmp(deviceConfigContent[slot::PublishState], "enable") == 0 ? 1 : 0);
    LOG_INFO("%s", publishStateflag.load() ? "PUBLISH STATE: ENABLED " : "PUBLISH STATE: DISABLED ");
    enableDb.store(std::strcmp(deviceConfigContent[slot::OfflineStorage], "ENABLE") == 0 ? 1 : 0);
    LOG_INFO("%s", enableDb.load() ? "OFFLINE STORAGE: ENABLED " : "OFFLINE STORAGE: DISABLED ");
}

void updateDataModesConfigFile(int mode, int duration)
{
    char text[64];
    // The type goes first because readModeConfig looks for it first. Two ints of 11 characters
    // make 47 in all, within the 64 bytes.
    std::snprintf(text, sizeof text, "MODE_TYPE=%d\nMODE_DURATION=%d", mode, duration);
    std::lock_guard<std::mutex> lock(modeFileMutex);
    if (!writeFileAtomically(agentPath(paths::dataModesConfig), text))
        LOG_INFO("unable to open datamodesConfig file successfully");
}
