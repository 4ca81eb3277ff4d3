// runCommandGetLine and the iotConfig line.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "dbus/dbus_link.h"

namespace {

constexpr const char* defaultIotConfigPath = "/opt/pellor/can_app/config/iotConfig";
constexpr const char* defaultOldIotConfigPath = "/media/service/iotApp/config/iotConfig";
std::string iotConfigPath = defaultIotConfigPath;
std::string oldIotConfigPath = defaultOldIotConfigPath;

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool moveFile(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    out.close();
    return out.good() && std::remove(from.c_str()) == 0;
}

} // namespace

void setIotConfigPaths(const char* path, const char* oldPath)
{
    iotConfigPath = path != nullptr ? path : defaultIotConfigPath;
    oldIotConfigPath = oldPath != nullptr ? oldPath : defaultOldIotConfigPath;
}

int runCommandGetLine(const char* command, char* buffer, size_t size)
{
    FILE* pipe = command != nullptr ? popen(command, "r") : nullptr;
    if (pipe == nullptr) {
        std::fprintf(stderr, "Could not open pipe for output.\n");
        return 1;
    }
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
        if (std::fgets(buffer, static_cast<int>(size), pipe) == nullptr)
            buffer[0] = '\0';
    }
    // The rest of the output is read so the command never blocks on a full pipe.
    char drain[256];
    while (std::fgets(drain, sizeof drain, pipe) != nullptr) {
    }
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, " Error: Failed to close command stream \n");
        return 2;
    }
    return 0;
}

int updateIotConfigLine(const char* value, int line)
{
    if (!exists(iotConfigPath) && exists(oldIotConfigPath))
        moveFile(oldIotConfigPath, iotConfigPath);
    std::ifstream in(iotConfigPath, std::ios::binary);
    if (!in)
        return -1;
    std::stringstream content;
    content << in.rdbuf();
    in.close();
    std::string text = content.str();

    // Find the start and end of the wanted line (its line end stays).
    size_t start = 0;
    for (int current = 1; current < line; ++current) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return 0;
        start = end + 1;
    }
    if (start >= text.size())
        return 0;
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
        end = text.size();
    text.replace(start, end - start, std::string("iotSoftwareVersion=") + (value != nullptr ? value : ""));

    std::string temporary = iotConfigPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return -1;
        out << text;
        out.close();
        if (!out)
            return -1;
    }
    return std::rename(temporary.c_str(), iotConfigPath.c_str()) == 0 ? 0 : -1;
}
