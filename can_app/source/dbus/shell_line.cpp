// runCommandGetLine and the iotConfig line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dbus/dbus_link.h"
#include "run_tool.h"
#include "unique_fd.h"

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

// Writes the new content to `path` with the mode and owner of the file it replaces (its
// readers outside this program may be other users), synced before it takes the old one's place.
bool writeLike(const std::string& path, const std::string& text, const struct stat& original)
{
    UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid())
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(out.get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    // Only root may give the file away; anyone else keeps it as their own, as sed -i does.
    if (fchown(out.get(), original.st_uid, original.st_gid) != 0 && errno != EPERM)
        return false;
    return fchmod(out.get(), original.st_mode & 07777) == 0 && fsync(out.get()) == 0;
}

} // namespace

void setIotConfigPaths(const char* path, const char* oldPath)
{
    iotConfigPath = path != nullptr ? path : defaultIotConfigPath;
    oldIotConfigPath = oldPath != nullptr ? oldPath : defaultOldIotConfigPath;
}

int runCommandGetLine(const char* command, char* buffer, size_t size)
{
    std::string output;
    // Callers pass fixed command lines only, so the shell sees no outside text.
    int result = command != nullptr ? runToolOutput({"/bin/sh", "-c", command}, output, 4096) : toolNotStarted;
    if (result == toolNotStarted) {
        std::fprintf(stderr, "Could not open pipe for output.\n");
        return 1;
    }
    if (buffer != nullptr && size > 0) {
        // As fgets: the first line with its line end, cut to size - 1 characters.
        std::string line = output.substr(0, output.find('\n') == std::string::npos ? output.size() : output.find('\n') + 1);
        line.resize(std::min(line.size(), size - 1));
        std::memcpy(buffer, line.c_str(), line.size() + 1);
    }
    if (result != 0) {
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

    struct stat original {};
    if (stat(iotConfigPath.c_str(), &original) != 0)
        return -1;
    std::string temporary = iotConfigPath + ".tmp";
    if (!writeLike(temporary, text, original)) {
        unlink(temporary.c_str());
        return -1;
    }
    if (std::rename(temporary.c_str(), iotConfigPath.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    return 0;
}
