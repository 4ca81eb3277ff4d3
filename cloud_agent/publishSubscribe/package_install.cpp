/*
 * Installs two kinds of update package, configuration and local software, out of a firmware
 * folder. Either install unpacks the archive, checks what came out, runs the backup script, passes
 * the new files through a StagedInstall and flushes to disk; a failed check ends it before the
 * backup. The entry points turn the outcome into a flag, send the final status and ask for a reset
 * only after a success.
 */
#include "publishSubscribe/package_install.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/file_install.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/update_flags.h"
#include "publishSubscribe/update_packages.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/conf_merge.h"
#include "run_tool.h"

#include <string>
#include <unistd.h>

namespace {

void runBackup(const char* what)
{
    // The script's result is not looked at, so the install goes on whatever the backup did.
    std::string script = agentPath(updpaths::backupScript);
    runTool({"sh", script.c_str(), what});
}

// The package's own entries: each absent, or of the kind it must be (never a link).
bool entriesSound(std::initializer_list<std::pair<std::string, EntryKind>> entries, bool& anyPresent)
{
    anyPresent = false;
    bool sound = true;
    // Goes on after a bad entry so that each one is named in the log.
    for (const auto& [path, wanted] : entries) {
        EntryKind kind = entryKind(path);
        if (kind == EntryKind::Missing)
            continue;
        anyPresent = true;
        if (kind != wanted) {
            LOG_ERROR("%s in the package is not what it should be; nothing installed", path.c_str());
            sound = false;
        }
    }
    return sound;
}

bool installConfiguration(const std::string& firmware, const std::string& config)
{
    std::string package = firmware + "pellor_config_aws.zip";
    // The -o option overwrites without asking, as nobody is there to answer a prompt. Only a tool
    // that did not start ends the install here; whether the package is usable is judged by the
    // entries found afterwards.
    if (runTool({"unzip", "-o", package.c_str(), "-d", firmware.c_str()}) == toolNotStarted) {
        LOG_ERROR("the unzip tool could not be started");
        return false;
    }
    std::string fryerConf = firmware + "fryer.conf";
    bool anyPresent = false;
    bool sound = entriesSound({{fryerConf, EntryKind::File},
                               {firmware + "config", EntryKind::Folder},
                               {firmware + "certs", EntryKind::Folder}},
                              anyPresent);
    // One sound entry is enough: a package with just a certs folder passes, while an empty one is
    // turned away before the backup and the merge.
    if (!sound || !anyPresent) {
        LOG_ERROR("no configuration found in the package");
        return false;
    }
    LOG_INFO("Updating AWS config ...\n\r");
    // Taken before the merge and the commit, so that it holds the settings from before this
    // update.
    runBackup("config");
    // Also for a package without fryer.conf (then absent, not a link: checked above); the
    // merge's own result does not decide the install.
    std::string fixScript = agentPath(updpaths::fixCrScript);
    runTool({"sh", fixScript.c_str(), fryerConf.c_str()});
    changeSettings(fryerConf.c_str(), agentPath(paths::fryerConf).c_str());
    StagedInstall install;
    // The chain stops at the first refusal, so commit is reached only when both folders were
    // staged.
    bool ok = install.stageFolder(firmware + "config", config)
              && install.stageFolder(firmware + "certs", agentPath(updpaths::certsFolder)) && install.commit();
    sync();
    return ok;
}

bool installLocalSoftware(const std::string& firmware, const std::string& config)
{
    std::string package = firmware + "pellor_aws.tar.gz";
    if (runTool({"tar", "-xzf", package.c_str(), "-C", firmware.c_str()}) == toolNotStarted) {
        LOG_ERROR("the unpacker could not be started");
        return false;
    }
    std::string u = firmware + "uix7/";
    // These three files and their folder are required before anything is backed up or staged. The
    // script and service folders are not checked here but left to stageFolder.
    bool required = entryKind(firmware + "uix7") == EntryKind::Folder && entryKind(u + "cloudagent") == EntryKind::File
                    && entryKind(u + "canbridge") == EntryKind::File && entryKind(u + "version.txt") == EntryKind::File;
    if (!required) {
        LOG_ERROR("uix7/cloudagent, uix7/canbridge or uix7/version.txt missing or no regular file");
        return false;
    }
    LOG_INFO("Updating PELLOR AWS binaries ...\n\r");
    runBackup("firmware");
    StagedInstall install;
    // If canbridge cannot be staged, for example, version.txt is not tried and commit is not
    // reached, so the programs and the version file are not committed apart from each other.
    bool ok = install.stage(u + "cloudagent", agentPath(updpaths::agentBinFolder), "cloudagent", true)
              && install.stage(u + "canbridge", agentPath(updpaths::canBinFolder), "canbridge", true)
              && install.stage(u + "version.txt", config, "version.txt", true)
              && install.stageFolder(u + "script", agentPath(updpaths::scriptFolder))
              && install.stageFolder(u + "service", agentPath(updpaths::initFolder)) && install.commit();
    sync();
    return ok;
}

} // namespace

void processFryerConf(const char*, const char* firmwareFolder, const char* configFolder, const char* statusTopic)
{
    LOG_INFO("Update fryer conf filetype");
    bool ok = installConfiguration(firmwareFolder, configFolder);
    // The outcome travels with the package's flag to the final-status step.
    isFryerConfUpdatedFailStatus.store(ok ? 0 : 1);
    formAndSendMsgToCloud(statusTopic);
    // Asked for after the status message, so the result is handed over before the restart is
    // requested.
    if (ok)
        sendToPellorResetRequest("config update");
}

void processLocalSwUpdate(const char*, const char* firmwareFolder, const char* configFolder, const char* statusTopic)
{
    LOG_INFO("Update fryer conf filetype");
    bool ok = installLocalSoftware(firmwareFolder, configFolder);
    // Set on failure only; a success leaves the flag as it was found, unlike the configuration
    // install, which writes 0.
    if (!ok)
        isLocalSwUpdatedFailStatus.store(1);
    formAndSendMsgToCloud(statusTopic);
    if (ok)
        sendToPellorResetRequest("local sw update");
}
