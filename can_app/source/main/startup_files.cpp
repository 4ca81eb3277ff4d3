/*
 * Prepares files at start-up with calls that report errors through error_code, so a missing file
 * or folder does not throw and start-up carries on.
 */
#include "main/startup_files.h"

#include "run_tool.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

void retireBoardTimeService()
{
    std::error_code error;
    if (!fs::exists("/etc/init.d/S48rtcsync", error))
        return;
    // Init runs the S scripts at boot, so the K name keeps the service from starting again. The
    // running sntp is stopped separately, and later starts return at the check above.
    fs::rename("/etc/init.d/S48rtcsync", "/etc/init.d/K48rtcsync", error);
    runTool({"pkill", "sntp"});
}

void emptyUpdateFolders()
{
    for (const char* folder : {"/opt/pellor/can_app/tempFileDownload", "/opt/pellor/can_app/fileUploadDownload"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            // As "rm folder/*": files go, folders stay.
            std::error_code ignored;
            if (!entry.is_directory(ignored))
                fs::remove(entry.path(), ignored);
        }
    }
}

void copyZoneTable()
{
    const fs::path copy = "/opt/pellor/can_app/config/lumenZone.tab";
    std::error_code error;
    if (!fs::exists(copy, error))
        fs::copy_file("/usr/share/zoneinfo/zone.tab", copy, fs::copy_options::overwrite_existing, error);
}
