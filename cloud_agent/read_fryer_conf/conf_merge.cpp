/*
 * Carries settings from a new configuration file into the current one and leaves lines with other
 * keys as they are. changeSettings walks the new file and hands each line that starts with a table
 * key to replace_line_in_conf_file, which checks the value and rewrites the whole current file.
 * Every accepted line is thus its own read and atomic rewrite, so a failure halfway keeps the
 * settings merged before it. The functions share the parameter id, which is the key's position in
 * strStringParams.
 */
#include "read_fryer_conf/conf_merge.h"

#include "log.h"
#include "publishSubscribe/file_util.h"
#include "read_fryer_conf/config_lines.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// The '=' belongs to the key, so a longer name with the same beginning does not match. Inserting
// or reordering entries shifts the ids.
const char* const strStringParams[confParamCount] = {
    "NONE=",          "SERIAL_NUMBER=", "PRODUCT_MODEL_NUMBER=", "NUMBER_OF_UI=",      "NETWORK_MODE=",
    "KEY_MGMT=",      "SSID=",          "PSK=",                  "APN=",               "PROVIDER=",
    "DIALIN=",        "DEVICE_TYPE=",   "STOREID=",              "TCPPORTNO=",         "DHCP=",
    "PUBLISH_STATE=", "PRODUCT_NAME=",  "CUSTOMER_NAME=",        "MANUFACTURER_NAME=", "SERVER_ADDRESS=",
    "LOCATION=",      "MQTT_PORT=",     "USERNAME=",             "PASSWORD=",
};

namespace {

// Positions in strStringParams of the keys whose values are checked; they must move together with
// the table.
enum ParamId { NumberOfUi = 3, NetworkMode = 4, KeyMgmt = 5 };

constexpr const char* strStringNetModes[] = {"DISABLED", "ETHERNET", "WI-FI", "CELLULAR", ""};
constexpr const char* strStringKeyTypes[] = {"none", "wpa-none", "wpa-psk", "wpa-eap", ""};

// A key belongs to a line only at its start: FRYER_SERIAL_NUMBER= is not SERIAL_NUMBER=.
bool startsWith(const std::string& line, const char* key)
{
    return line.compare(0, std::strlen(key), key) == 0;
}

// Exact, case-sensitive match: "WI-FI" is found, "wi-fi" gives nullptr. The result points into the
// table, not at the caller's value.
template <size_t N>
const char* findValue(const char* const (&table)[N], const char* value)
{
    for (const char* entry : table) {
        if (std::strcmp(entry, value) == 0)
            return entry;
    }
    return nullptr;
}

// The file's mode is taken from the open stream, for the later rewrite. Text is appended, so
// content must come in empty.
bool readAll(const char* path, std::string& content, struct stat& info)
{
    ConfigFile file = openConfigFile(path);
    if (!file || fstat(fileno(file.get()), &info) != 0)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        content.append(chunk, got);
    // fread returns 0 at the end and on an error alike. Without this test a half-read file would
    // be written back as the whole.
    return std::ferror(file.get()) == 0;
}

} // namespace

int checkParameterValid(int id, const char* value)
{
    switch (id) {
    case NumberOfUi: {
        // The value is checked in a two-character field: a longer one is not taken.
        if (std::strlen(value) > 2)
            return 0;
        // Text without digits reads as 0 and is refused like "7" or "10"; "1" to "6" pass.
        long number = std::strtol(value, nullptr, 10);
        return number >= 1 && number <= 6 ? 1 : 0;
    }
    case NetworkMode:
    case KeyMgmt: {
        const char* entry = id == NetworkMode ? findValue(strStringNetModes, value) : findValue(strStringKeyTypes, value);
        if (entry == nullptr)
            return 0;
        LOG_INFO("%s %d Gateway board configured as %s", __func__, __LINE__, entry);
        return 1;
    }
    default:
        return 1;
    }
}

int replace_line_in_conf_file(const char* currentPath, int id, const char* value)
{
    // A refused value counts as done, so changeSettings goes on with the next line instead of
    // giving up the merge.
    if (id < 0 || id >= confParamCount || checkParameterValid(id, value) == 0)
        return 1;
    std::string content;
    struct stat info {};
    if (!readAll(currentPath, content, info))
        return 0;
    const char* key = strStringParams[id];
    std::string replacement = std::string(key) + value + "\n";
    std::string merged;
    bool found = false;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // The line keeps its line feed, so untouched lines are copied byte for byte; the last one
        // may have none.
        end = end == std::string::npos ? content.size() : end + 1;
        std::string line = content.substr(start, end - start);
        // There is no stop at the first hit: if the key occurs twice, both lines get the new
        // value.
        if (startsWith(line, key)) {
            merged += replacement;
            found = true;
        } else {
            merged += line;
        }
        start = end;
    }
    if (!found) {
        // Without this, appending SSID=y to a file ending in "APN=x" would give "APN=xSSID=y".
        if (!merged.empty() && merged.back() != '\n')
            merged += '\n';
        merged += replacement;
    }
    // Beside the old file, with its mode, synced, renamed over it: a reader never finds none.
    return writeFileAtomically(currentPath, merged, info.st_mode) ? 1 : 0;
}

int changeSettings(const char* newPath, const char* currentPath)
{
    LOG_INFO("Updating \"fryer.conf\"!");
    ConfigFile file = openConfigFile(newPath);
    if (!file)
        return 1;
    std::string line;
    int c;
    bool more = true;
    // The pass that meets the end of the file is still processed, so a last line without a line
    // feed is merged too. After a closing line feed that pass is empty and matches no key.
    while (more) {
        line.clear();
        while ((c = std::fgetc(file.get())) != EOF && c != '\n')
            line += static_cast<char>(c);
        more = c != EOF;
        // Drops the CR of a CR LF ending, which would otherwise become part of the value.
        line = line.substr(0, line.find_first_of("\r\n"));
        for (int id = 0; id < confParamCount; ++id) {
            if (!startsWith(line, strStringParams[id]))
                continue;
            const char* value = line.c_str() + std::strlen(strStringParams[id]);
            if (replace_line_in_conf_file(currentPath, id, value) != 1) {
                LOG_ERROR("Updating \"fryer.conf\" failed");
                return 0;
            }
        }
    }
    return 1;
}
