// Keeps the four network keys of deviceConfig in step with fryer.conf. The edit is made on
// the file's text here (no shell sees the values) and the file is replaced atomically.
#include "publishSubscribe/device_config.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/file_util.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <cerrno>
#include <cstring>
#include <string>

void setDeviceConfigKey(std::string_view key, std::string_view value, std::string& text)
{
    std::string withColon = std::string(key) + ":";
    std::string replacement = withColon + "\"" + std::string(value) + "\"";
    if (text.find(key) == std::string::npos) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += replacement + "\n";
        return;
    }
    std::string result;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        bool hasEnd = lineEnd != std::string::npos;
        std::string line = text.substr(lineStart, hasEnd ? lineEnd - lineStart : std::string::npos);
        size_t found = line.find(withColon);
        if (found != std::string::npos)
            line = line.substr(0, found) + replacement;
        result += line;
        if (hasEnd)
            result += '\n';
        lineStart = hasEnd ? lineEnd + 1 : text.size();
    }
    text.swap(result);
}

void addDataToDeviceConf()
{
    LOG_INFO("Add data to deviceConfig");
    std::string path = agentPath(paths::deviceConfig);
    std::string text;
    int error = 0;
    if (std::optional<std::string> content = readWholeFile(path, error)) {
        text = *content;
    } else if (error == ENOENT) {
        LOG_INFO("deviceConfig file not found in /media/service path ");
    } else {
        // Only a file that is not there is made anew; one that cannot be read keeps its topics.
        LOG_ERROR("deviceConfig cannot be read (%s); left as it is", std::strerror(error));
        return;
    }
    setDeviceConfigKey("NETWORK_TYPE", networkMode.get(), text);
    setDeviceConfigKey("APN", apn, text);
    setDeviceConfigKey("PROVIDER", provider, text);
    setDeviceConfigKey("DIALIN", dialNum, text);
    if (!writeFileAtomically(path, text))
        LOG_ERROR("unable to write deviceConfig file");
}
