/*
 * Loads the start settings from fryer.conf into globals. readFryerConf tests each line against
 * every key in turn, so the last line with a key wins, and a missing file or key leaves the global
 * as it was.
 */
#include "read_fryer_conf/fryer_conf_reader.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_state.h"
#include "read_fryer_conf/config_lines.h"

#include <cstring>

SharedText networkMode(50);
char apn[50];
char provider[50];
char dialNum[50];

namespace {

void readNetworkMode(const char* value)
{
    if (std::strcmp(value, "ETHERNET") == 0) {
        LOG_INFO("Gateway board configured as Ethernet network");
    } else if (std::strcmp(value, "WI-FI") == 0) {
        LOG_INFO("Gateway board configured as Wi-Fi network");
    } else if (std::strcmp(value, "CELLULAR") == 0) {
        LOG_INFO("Gateway board configured for Cellular network");
    } else {
        // An unknown mode is dropped without a log line, and networkMode keeps its earlier text.
        return;
    }
    networkMode.set(value);
}

} // namespace

void readFryerConf()
{
    LOG_INFO("Read fryer.conf");
    ConfigFile file = openConfigFile(agentPath(paths::fryerConf).c_str());
    if (!file) {
        LOG_INFO("fryer.conf file not found...");
        return;
    }
    char line[configLineSize];
    while (readConfigLine(file.get(), line)) {
        // value points into line, which the next read overwrites. The three char fields therefore
        // get copies, cut to 49 characters.
        if (const char* value = valueAfterKey(line, "NETWORK_MODE="))
            readNetworkMode(value);
        if (const char* value = valueAfterKey(line, "APN="))
            copyValue(apn, sizeof apn, value);
        if (const char* value = valueAfterKey(line, "PROVIDER="))
            copyValue(provider, sizeof provider, value);
        if (const char* value = valueAfterKey(line, "DIALIN="))
            copyValue(dialNum, sizeof dialNum, value);
        if (const char* value = valueAfterKey(line, "SERIAL_NUMBER="))
            serialNumber.set(value);
    }
}
