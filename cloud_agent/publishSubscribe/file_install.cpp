/*
 * Installs files in two steps, so that a destination never shows a half-written file. stage copies
 * a source to a temporary file in the destination folder, and commit renames the temporaries into
 * place. The destructor removes those that were not renamed. If a stage call returns false, commit
 * must not follow: the incomplete copy is already listed and would be renamed too.
 */
#include "publishSubscribe/file_install.h"

#include "log.h"
#include "publishSubscribe/file_util.h"
#include "unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

// An empty folder name becomes "/", the root folder.
std::string withSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool copyBytes(int from, int to)
{
    char chunk[65536];
    for (;;) {
        ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, chunk, static_cast<size_t>(got)))
            return false;
    }
}

// Makes a finished rename last through a power loss; a failure here is not reported.
void syncFolder(const std::string& folder)
{
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        fsync(dir.get());
}

} // namespace

EntryKind entryKind(const std::string& path)
{
    // lstat does not follow symbolic links, so a link counts as Other even when it points to a
    // file. Any lstat error counts as Missing.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return EntryKind::Missing;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

StagedInstall::~StagedInstall()
{
    for (const Item& item : items_) {
        if (!item.temporary.empty())
            unlink(item.temporary.c_str());
    }
}

bool StagedInstall::stage(const std::string& source, const std::string& destFolder, const std::string& name, bool move)
{
    UniqueFd from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The check is made on the open descriptor, so it holds for the very file that is copied.
    if (!from.valid() || fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        LOG_ERROR("%s is no regular file; not installed", source.c_str());
        return false;
    }
    std::string folder = withSlash(destFolder);
    // The temporary lies in the destination folder because rename works only within one file
    // system.
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    UniqueFd to(mkostemp(temporary.data(), O_CLOEXEC));
    if (!to.valid()) {
        LOG_ERROR("cannot write into %s", folder.c_str());
        return false;
    }
    // Listed before the copy starts, so the destructor also removes a copy that failed.
    items_.push_back({temporary.data(), folder + name, source, move});
    // mkostemp creates the file for its owner only, so the source's permission bits are set here.
    // The data is synced before commit can rename it.
    bool ok = copyBytes(from.get(), to.get()) && fchmod(to.get(), info.st_mode & 07777) == 0 && fsync(to.get()) == 0;
    // Released so that close's own result can be checked and the descriptor is not closed twice.
    int fd = to.release();
    ok = close(fd) == 0 && ok;
    if (!ok)
        LOG_ERROR("could not copy %s into %s", source.c_str(), folder.c_str());
    return ok;
}

bool StagedInstall::stageFolder(const std::string& sourceFolder, const std::string& destFolder)
{
    EntryKind kind = entryKind(sourceFolder);
    // A missing source folder means nothing to install and counts as success.
    if (kind == EntryKind::Missing)
        return true;
    if (kind != EntryKind::Folder) {
        LOG_ERROR("%s is no folder; not installed", sourceFolder.c_str());
        return false;
    }
    std::unique_ptr<DIR, DirClose> dir(opendir(sourceFolder.c_str()));
    if (!dir)
        return false;
    std::string folder = withSlash(sourceFolder);
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Subfolders and links are skipped, not entered, and do not make the call fail.
        if (entryKind(folder + name) != EntryKind::File) {
            LOG_INFO("skipped %s%s: not a regular file", folder.c_str(), name.c_str());
            continue;
        }
        if (!stage(folder + name, destFolder, name, false))
            return false;
    }
    return true;
}

bool StagedInstall::commit()
{
    bool ok = true;
    // A failed rename does not stop the others, so false can mean that some files are already in
    // place.
    for (Item& item : items_) {
        if (rename(item.temporary.c_str(), item.destination.c_str()) != 0) {
            LOG_ERROR("could not put %s in place", item.destination.c_str());
            ok = false;
            continue;
        }
        // An empty name tells the destructor to leave this item alone. Call commit once: a second
        // rename from the empty name would fail.
        item.temporary.clear();
        syncFolder(item.destination.substr(0, item.destination.rfind('/') + 1));
        // The source goes last, after the new name has been synced.
        if (item.move)
            unlink(item.source.c_str());
    }
    return ok;
}
