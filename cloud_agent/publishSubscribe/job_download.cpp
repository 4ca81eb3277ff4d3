/*
 * Takes a job's files one after another: sort by type, close an older job of that kind, clear the
 * folder, download, compare the checksum. What passes between the steps is the engine state, the
 * LastFile record and the fileTransferCompleted flag, which is reset for each file, so the ending
 * follows the last one. Then either the job is recorded and the package handed on or installed, or
 * it is reported FAILED and the folder cleared. A stop request leaves the pass early without
 * ending the job.
 */
#include "publishSubscribe/job_download.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/update_packages.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/config_lines.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t pathLimit = 255;

enum class FileKind { None, Controller, Menu, Zepu };

// Looks for the words anywhere in the type, case-sensitively, and the first hit decides: the
// controller words come before "menu", so a type holding both counts as Controller.
FileKind kindOf(const char* fileType)
{
    for (const char* word : {"stumupdate", "srbupdate", "qtsupdate", "uiupdate", "iconupdate"}) {
        if (std::strstr(fileType, word) != nullptr)
            return FileKind::Controller;
    }
    if (std::strstr(fileType, "menu") != nullptr)
        return FileKind::Menu;
    if (std::strstr(fileType, "zepuupdate") != nullptr)
        return FileKind::Zepu;
    return FileKind::None;
}

// The file name is appended to this text directly, so a folder has to bring its own closing slash.
const char* folderOf(FileKind kind)
{
    switch (kind) {
    case FileKind::Controller:
        return updpaths::firmwareFolder;
    case FileKind::Menu:
        return updpaths::handOffFolder;
    case FileKind::Zepu:
        return updpaths::zepuFolder;
    default:
        return "";
    }
}

// A name from the cloud stays inside its folder: no path, no "." or "..".
bool isPlainName(const char* name)
{
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0
           && std::strchr(name, '/') == nullptr;
}

// What "rm -rf <folder>*" (or "*.tar.gz") did: the folder's visible entries go, links as links.
void emptyFolder(const char* folder, bool onlyPackages)
{
    std::error_code error;
    // With the error argument a missing folder gives an end iterator, so the loop does not run.
    for (const fs::directory_entry& entry : fs::directory_iterator(agentPath(folder), error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // The length test comes first, as size() - 7 would wrap on a shorter name. For "a.tar.gz",
        // 8 characters, the comparison starts at 1.
        if (onlyPackages && (name.size() < 7 || name.compare(name.size() - 7, 7, ".tar.gz") != 0))
            continue;
        fs::remove_all(entry.path(), error);
    }
}

// Logs and sends the same text; asError changes the log level and nothing else.
void report(const char* status, const char* complete, const char* type, const std::string& topic, bool asError = false)
{
    std::string text = jobStatusText(status, complete, type);
    if (asError)
        LOG_ERROR("clientMsg : %s", text.c_str());
    else
        LOG_INFO("clientMsg : %s", text.c_str());
    jobAck(text.c_str(), topic.c_str());
}

// A newer job of a kind closes the older one still recorded for it.
void closeOlderJob(FileKind kind, JobsEngineState& state)
{
    const char* jobId = state.rxJobsInfo.jobId;
    char recorded[jobIdSize] = {};
    if (kind == FileKind::Controller) {
        getJobIdValues(updpaths::firmwareStatusFile, recorded);
        LOG_INFO("firmwareJobID : %s", recorded);
    } else if (kind == FileKind::Menu) {
        getJobIdValues(updpaths::menuStatusFile, recorded);
        LOG_INFO("menuJobID : [%s]", recorded);
    } else {
        // This kind's recorded id comes from the state, not from a status file. The mark makes
        // finishJob run the installer, whatever the kind of the job's last file.
        state.hasZepuFile = true;
        copyValue(recorded, sizeof recorded, state.zepuJobId);
        LOG_INFO("zepuJobID : [%s]", recorded);
    }
    LOG_INFO("received latest JobID : [%s]", jobId);
    if (recorded[0] == '\0') {
        LOG_INFO(kind == FileKind::Controller ? "no firmware jobID found"
                 : kind == FileKind::Menu     ? "no menu jobID found"
                                              : "no connectivity file  jobID found");
        return;
    }
    // The running job may find its own id, for instance when taken up again after a restart, and
    // must not be failed by itself.
    if (std::strcmp(recorded, jobId) == 0)
        return;
    LOG_INFO(kind == FileKind::Controller ? "Received new controller update ..send failed status existing jobid"
             : kind == FileKind::Menu     ? "Received new Menu update ..send failed status existing jobid"
                                          : "Received new zepuupdate ..send failed status existing jobid");
    // Sent on the topic of the recorded job, not of the running one.
    report("FAILED", "50", state.rxJobsInfo.jobType, jobUpdateTopic(recorded));
}

// What finishJob needs to know of the last entry. kind stays None for an unknown type or a refused
// name, so no folder is cleared on its account.
struct LastFile {
    FileKind kind = FileKind::None;
    char fileType[100] = {};
    char fileName[256] = {};
    char fileFormat[100] = {};
};

// One entry of the job; false when the stop request ended the download.
bool downloadEntry(JobsEngineState& state, int index, LastFile& last)
{
    // Nothing of the entry before may remain: an entry that is skipped below leaves kind at None
    // and the flag at 0.
    last = LastFile{};
    fileTransferCompleted.store(0);
    const char* entry = state.rxJobsInfo.jobDesc[index];
    LOG_INFO("rxJobsInfo.jobDesc:%s", entry);
    char url[2048] = {};
    char crc[256] = {};
    int size = 0;
    getJsonObjectValue(entry, "fileType", last.fileType, sizeof last.fileType);
    getJsonObjectValue(entry, "fileName", last.fileName, sizeof last.fileName);
    getJsonObjectValue(entry, "fileFormat", last.fileFormat, sizeof last.fileFormat);
    getJsonIntValue(entry, "size", &size);
    getJsonObjectValue(entry, "url", url, sizeof url);
    getJsonObjectValue(entry, "crc", crc, sizeof crc);
    LOG_INFO("received file type:%s", last.fileType);
    char firmwareType[50] = {};
    setFirmwareType(last.fileType, firmwareType);
    LOG_INFO("firmwareType [%s]\n", firmwareType);

    FileKind kind = kindOf(last.fileType);
    // An unknown type is passed over and the job goes on with its next entry.
    if (kind == FileKind::None)
        return true;
    // Comes before the name check, so the older job is closed even when the new file is then
    // refused.
    closeOlderJob(kind, state);
    if (!isPlainName(last.fileName)) {
        LOG_ERROR("file name [%s] is no plain name; not downloaded", last.fileName);
        return true;
    }
    last.kind = kind;
    const char* folder = folderOf(kind);
    std::error_code error;
    fs::create_directories(agentPath(folder), error);
    // Built for the log line only; emptyFolder does the removing, without a shell.
    std::string command = std::string("rm -rf ") + folder + (kind == FileKind::Zepu ? "*.tar.gz" : "*");
    emptyFolder(folder, kind == FileKind::Zepu);
    LOG_INFO("\nclear the old files if any : %s\n", command.c_str());
    if (kind != FileKind::Zepu) {
        // The whole path has at most 255 characters: a longer name is cut, and kept so.
        size_t room = pathLimit - std::strlen(folder);
        // With a folder text of 20 characters there is room for 235. The cut is made in
        // last.fileName itself, so that finishJob hands on the name the file really has on disk.
        if (std::strlen(last.fileName) > room)
            last.fileName[room] = '\0';
    }
    // A gateway package is stored under a fixed name, so the received one plays no part in its
    // path.
    std::string target = std::string(folder) + (kind == FileKind::Zepu ? updpaths::zepuPackageName : last.fileName);
    LOG_INFO("\nfile Download path : %s\n", target.c_str());
    state.statusTopic = jobUpdateTopic(state.rxJobsInfo.jobId);

    std::string realTarget = agentPath(target.c_str());
    // Starts below zero, so a length that is never filled in fails the test for more than 0 below.
    double contentLength = -1;
    int result = curl_file_download(url, realTarget.c_str(), &contentLength, jobDownloadControl());
    LOG_INFO("curl file download return vale : %d", result);
    // Must come before the checksum: a download cut short by the stop request would not match and
    // would be reported FAILED, though the job is to be continued.
    if (threadExit.load() != 0)
        return false;
    char checkText[256] = {};
    calculateCheckSum(realTarget.c_str(), checkText);
    LOG_INFO("MD5 sum:%s-strlen-%d", checkText, static_cast<int>(std::strlen(checkText)));
    LOG_INFO("Received CRC:%s-strlen-%d", crc, static_cast<int>(std::strlen(crc)));
    bool matches = checkSumMatches(checkText, crc);
    if (matches) {
        LOG_WARN("--CRC SUCCESS--");
    } else {
        report("FAILED", "10", state.rxJobsInfo.jobType, state.statusTopic);
        LOG_INFO("delete the  files in path, if  download precess fails");
        // Clears all visible entries, for the gateway folder too, where the clearing before the
        // download took packages only.
        emptyFolder(folder, false);
    }
    // Seconds since the epoch as decimal text; finishJob passes it on with a menu.
    state.downloadTime = std::to_string(static_cast<long long>(std::time(nullptr)));
    // A matching checksum alone is not enough: the transfer must also have returned 1 with a
    // length above zero. sync comes before the flag, because the flag lets finishJob report
    // progress and start using the file.
    if (matches && result == 1 && contentLength > 0) {
        LOG_WARN("File downloaded to %s path", folder);
        sync();
        LOG_INFO("Download file size greater than 0");
        fileTransferCompleted.store(1);
    }
    return true;
}

// Ends the job by the flag the last entry left. On success the job is written to its status file
// before anything is handed on, as the final status later finds its job id there.
void finishJob(JobsEngineState& state, const LastFile& last)
{
    JobsInfo& job = state.rxJobsInfo;
    if (fileTransferCompleted.load() != 0) {
        report("IN_PROGRESS", "50", job.jobType, state.statusTopic);
        fileUpdateStatus(job.jobId, job.jobType);
        if (state.hasZepuFile) {
            LOG_INFO("Intiating ZEPU update.....");
            if (doSoftwareUpgrade() == 1)
                LOG_INFO("zepu update success ..restarting proxy and agent apps..");
            else
                LOG_INFO("zepu update failed .....");
        } else if (last.kind == FileKind::Controller) {
            // The topic is kept only if the hand-off accepted the package; the menu branch keeps
            // it in any case.
            if (handOffControllerPackage(last.fileName, last.fileFormat, job.jobType, state.statusTopic.c_str()))
                state.keptStatusTopic = state.statusTopic;
        } else if (std::strstr(last.fileType, "menu") != nullptr) {
            handOffMenu(last.fileName, last.fileFormat, state.downloadTime.c_str());
            state.keptStatusTopic = state.statusTopic;
        }
    } else {
        report("FAILED", "50", job.jobType, state.statusTopic, true);
        LOG_ERROR("delete the  files in path, if  download process fails");
        // folderOf gives an empty text for None, which must not reach emptyFolder.
        if (last.kind != FileKind::None)
            emptyFolder(folderOf(last.kind), false);
    }
}

} // namespace

void runDownloadPass(JobsEngineState& state)
{
    LOG_INFO("file count : %d", state.rxJobsInfo.fileCount);
    LastFile last;
    for (int index = 0; index < state.rxJobsInfo.fileCount; ++index) {
        // Leaves the download and job states as they are, where a completed pass sets them to 0.
        if (!downloadEntry(state, index, last))
            return; // stopping: the job is taken up again after the restart
    }
    finishJob(state, last);
    fileDownloadState.store(0);
    jobState.store(0);
    // Left set, it would send the next job into the installer branch of finishJob, whatever its
    // files.
    state.hasZepuFile = false;
    pubGetJobStatus();
}
