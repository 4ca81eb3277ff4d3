// Putting package files into place. Only regular files are taken, never through a link. Each
// lands through a temporary file in its destination folder (mode kept, synced) renamed over
// the old one: this works across file systems and over a running binary, and a reader sees
// the old file or the new one. Everything is staged first, so a failure installs nothing.
#pragma once

#include <string>
#include <vector>

enum class EntryKind { Missing, File, Folder, Other }; // Other: a link, device, socket ...

// What the path itself is (a link is not followed).
EntryKind entryKind(const std::string& path);

class StagedInstall {
public:
    StagedInstall() = default;
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // Stages the regular file source as destFolder/name; move also removes the source at commit.
    bool stage(const std::string& source, const std::string& destFolder, const std::string& name, bool move);
    // Stages a copy of every regular file directly inside sourceFolder. A missing folder has
    // nothing to copy; one that is a link or no folder fails; other entries are skipped.
    bool stageFolder(const std::string& sourceFolder, const std::string& destFolder);
    // Renames every staged file into place; false when one could not be.
    bool commit();

private:
    struct Item {
        std::string temporary;
        std::string destination;
        std::string source;
        bool move;
    };
    std::vector<Item> items_;
};
