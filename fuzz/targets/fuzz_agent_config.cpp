// The agent's configuration readers: deviceConfig, dataModesConfig and its own reading of
// fryer.conf (at start and for the Wi-Fi report), then the edits it writes back. The input is
// the three files, separated by the byte 0x01.
#include "agent_env.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const std::string device(input.text('\x01'));
    const std::string modes(input.text('\x01'));
    const std::string fryer(input.text('\x01'));
    fuzz::writeFile(environment.path(paths::deviceConfig), device);
    fuzz::writeFile(environment.path(paths::dataModesConfig), modes);
    fuzz::writeFile(environment.path(paths::fryerConf), fryer);

    std::memset(deviceConfigContent, 0, sizeof deviceConfigContent);
    readFryerConf();
    readDeviceConfig();
    for (const auto& text : deviceConfigContent) {
        if (std::memchr(text, '\0', deviceConfigSlotSize) == nullptr)
            __builtin_trap(); // every slot stays a C string
    }
    if (std::memchr(AWS_IOT_MQTT_CLIENT_ID, '\0', sizeof AWS_IOT_MQTT_CLIENT_ID) == nullptr)
        __builtin_trap();
    readModeConfig();
    applyModeConfig();
    applyPublishAndStorageSwitches();
    readWiFiConf();
    addDataToDeviceConf();
    readDeviceConfig();
    updateDataModesConfigFile(modeType.load(), modeDuration.load());
    readModeConfig();
    applyModeConfig();

    // The edit on its own, with a key and value from the fryer.conf part.
    std::string text = device;
    const size_t equals = fryer.find('=');
    setDeviceConfigKey(std::string_view(fryer).substr(0, equals == std::string::npos ? 0 : equals),
                       equals == std::string::npos ? std::string_view(fryer) : std::string_view(fryer).substr(equals + 1),
                       text);
    char slotText[deviceConfigSlotSize] = {};
    std::strncpy(slotText, device.c_str(), sizeof slotText - 1);
    replaceWord(slotText, "<SERIAL>", fryer.substr(0, 200).c_str());
    return 0;
}
