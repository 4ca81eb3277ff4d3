/*
 * Unpacks a controller package and hands its usable files over under fixed names. An outside
 * script does the unpacking with the caller's lock released; then each unpacked name is matched in
 * lower case against an ordered rule table, regular files that match are moved to the hand-off
 * folder, and the remaining entries are deleted. The package is removed right after the script,
 * whatever its result, and the marker comes last.
 */
#include "fryer_upload/controller_package.h"

#include "events/cloud_events.h"
#include "fryer_upload/update_files.h"
#include "log.h"
#include "run_tool.h"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both texts may stand anywhere in the entry name and in either order. They are compared with a
// lower-cased name, so a rule with a capital letter would never match.
struct TargetRule {
    const char* first;
    const char* second; // nullptr: the first text alone
    const char* target;
};
// Order decides when several rules fit: "fib_uib.bin" becomes SLUIBImg.bin because the uib rule
// stands before the fib rule.
constexpr TargetRule targetRules[] = {
    {"uib", ".bin", "SLUIBImg.bin"},
    {"uic", ".bin", "SLUICImg.bin"},
    {"uix", ".bin", "SLUIXImg.bin"},
    {"sib", ".bin", "SIBUImg.bin"},
    {"fib", ".bin", "SLFIBImg.bin"},
    {"vib", ".bin", "VIBUImg.bin"},
    {"iob", ".bin", "PXIOBImg.bin"},
    {"pellor_brisk.tar.gz", nullptr, "pellor_brisk.tar.gz"},
    {"pellor_aws.tar.gz", nullptr, "pellor_aws.tar.gz"},
    {"pellor_generic.tar.gz", nullptr, "pellor_generic.tar.gz"},
    {"pellor_hivemq.tar.gz", nullptr, "pellor_hivemq.tar.gz"},
    {"pellor_config_brisk.zip", nullptr, "pellor_config_brisk.zip"},
    {"pellor_config_aws.zip", nullptr, "pellor_config_aws.zip"},
    {"pellor_config_generic.zip", nullptr, "pellor_config_generic.zip"},
    {"pellor_config_hivemq.zip", nullptr, "pellor_config_hivemq.zip"},
};

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Names are collected before the first move, since moving files out while readdir still walks the
// folder could make it skip entries.
std::vector<std::string> entryNames(DIR* dir)
{
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    // lstat looks at the link itself, so an unpacked symbolic link does not count as a regular
    // file and is not moved.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool moveFile(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    // rename cannot cross file systems. Only that case falls back to a copy, which leaves the
    // source behind for removeUnpackedEntries to delete.
    if (errno != EXDEV) {
        logSystemError("rename");
        return false;
    }
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

// Files, links and folders alike; a link is removed itself, never followed.
void removeUnpackedEntries()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(unpackPath(""), error)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

} // namespace

std::string controllerTargetName(const std::string& entryName)
{
    const std::string lower = lowerAscii(entryName);
    for (const TargetRule& rule : targetRules) {
        if (lower.find(rule.first) != std::string::npos &&
            (rule.second == nullptr || lower.find(rule.second) != std::string::npos))
            return rule.target;
    }
    return {};
}

void unpackControllerPackage(update_state::Lock& lock)
{
    Dir dir{opendir(unpackPath("").c_str())};
    if (!dir)
        return;
    const std::string script = canAppPath("script/unzip.sh");
    // While the lock is released other threads may change the update state, so nothing read under
    // it before may be relied on after lock().
    lock.unlock();
    runTool({script.c_str(), controllerSwPackage});
    lock.lock();
    removeHandOffFile(controllerSwPackage);
    sync();

    // The folder was opened before the script filled it; without the rewind the new entries might
    // not show up.
    rewinddir(dir.get());
    int moved = 0;
    for (const std::string& name : entryNames(dir.get())) {
        LOG_INFO("%s", lowerAscii(name).c_str());
        const std::string target = controllerTargetName(name);
        const std::string from = unpackPath(name);
        if (target.empty() || !isRegularFile(from))
            continue;
        if (moveFile(from, handOffPath(target)))
            ++moved;
    }
    removeUnpackedEntries();
    // One moved file is enough to keep the failure message back, even if other entries were
    // dropped.
    if (moved == 0) {
        LOG_INFO("There is no file available in the zip folder");
        sendFileTransferCompletedToCloud(13, 1);
    }
    removeHandOffFile(controllerSwMarker);
}
