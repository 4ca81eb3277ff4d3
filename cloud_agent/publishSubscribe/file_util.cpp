/*
 * Whole-file reading and writing on the POSIX calls, where descriptors opened here belong to a
 * small owner that closes them on every way out. The readers and the writer loop, since one call
 * may move fewer bytes than asked or be interrupted by a signal. Replacing a file goes in a fixed
 * order: a hidden temporary file beside the target gets its mode and content and is synced, then
 * renamed, then the folder is synced. I/O failures come back as return values.
 */
#include "publishSubscribe/file_util.h"

#include "log.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long fileReadLimit = 500;

// Sole owner of a descriptor. Copying is barred because a second owner would close the same number
// again, which by then may belong to another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { closeNow(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands back the result of close, which the destructor has to drop. Setting -1 makes a later
    // call, the destructor's included, do nothing.
    int closeNow()
    {
        int result = 0;
        if (fd_ >= 0)
            result = close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int FileRead(const char* path, char* buffer)
{
    Descriptor file(open(path, O_RDWR | O_CLOEXEC));
    if (file.get() < 0) {
        LOG_ERROR("file open failed");
        return -1;
    }
    struct stat info {};
    fstat(file.get(), &info);
    LOG_INFO("FILE NAME:%s : fileSize:[%d]", path, static_cast<int>(info.st_size));
    // Refused before a byte is read, so buffer is untouched. Exactly 500 bytes still pass; the
    // loop adds no terminator, which is why the caller's buffer must be zeroed.
    if (info.st_size > fileReadLimit)
        return -1;
    size_t done = 0;
    size_t wanted = static_cast<size_t>(info.st_size);
    while (done < wanted) {
        ssize_t got = read(file.get(), buffer + done, wanted - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (file.closeNow() != 0) {
        LOG_ERROR("file closed failed");
        return -1;
    }
    return 0;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    int error = 0;
    return readWholeFile(path, error);
}

std::optional<std::string> readWholeFile(const std::string& path, int& error)
{
    error = 0;
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before the return, as the close in the destructor may change errno.
            error = errno;
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(chunk, static_cast<size_t>(got));
    }
    return content;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    std::string folder = folderOf(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    std::string name = path.substr(path.rfind('/') + 1);
    // "/etc/x" gives "/etc/.x.XXXXXX". It has to be the target's folder, because rename cannot
    // cross file systems.
    std::string pattern = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";
    // mkostemp writes the letters it chose back into its argument, so it needs a writable array
    // with a terminator.
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    {
        Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
        if (file.get() < 0)
            return false;
        // mkostemp creates the file for its owner alone, so the wanted mode is set explicitly.
        // Content must be synced before the rename, or the new name could outlive its data after a
        // power loss.
        if (fchmod(file.get(), mode & 07777) != 0 || !writeAll(file.get(), content.data(), content.size())
            || fsync(file.get()) != 0 || file.closeNow() != 0) {
            unlink(temporary.data());
            return false;
        }
    }
    if (rename(temporary.data(), path.c_str()) != 0) {
        unlink(temporary.data());
        return false;
    }
    // The rename itself reaches storage only with its folder.
    Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is not looked at: the new file is already in place by now.
    if (dir.get() >= 0)
        fsync(dir.get());
    return true;
}
