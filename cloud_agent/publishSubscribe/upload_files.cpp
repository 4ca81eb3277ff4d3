// The file of an upload job: the user interface's answer, the journal dumps and their archive or
// the recipe file, and the PUT. The upload folders are open to every local process, so nothing
// here follows a link found there: the dumps and the archive are made anew, and only files
// lstat shows regular are archived or sent.
#include "publishSubscribe/uploads.h"

#include "curl_filedownload/file_sink.h"
#include "curl_filedownload/http_transport.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/update_packages.h"
#include "read_fryer_conf/config_lines.h"
#include "run_tool.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int maxUiChecks = 30;
constexpr long putTimeoutSeconds = 5400;
constexpr size_t requestTextLimit = 255;
constexpr size_t listingLimit = 16384;

struct JournalDump {
    const char* unit;
    const char* suffix;
};
constexpr JournalDump journalDumps[] = {{"org.korvex.IoTAgent.service", "_IoTAgent.txt"},
                                        {"org.korvex.IoTProxy.service", "_IoTProxy.txt"}};

// False when the user interface did not answer in time or the stop request came.
bool waitForUiAnswer()
{
    int count = 0;
    while (fileReqResp.load() == 0) {
        LOG_INFO("waiting for fileReqResp..");
        if (++count > maxUiChecks) {
            LOG_INFO("Max Count reached: %d No response from UI", count);
            return false;
        }
        if (!agentSleep(2s))
            return false;
    }
    return true;
}

// A new file in place of whatever lies at the path (a planted link is removed, never followed).
UniqueFd createFresh(const std::string& path)
{
    unlink(path.c_str());
    return UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void listFolder(const std::string& folder)
{
    std::string listing;
    runToolOutput({"ls", "-ltr", folder.c_str()}, listing, listingLimit);
    LOG_INFO("%s", listing.c_str());
}

void emptyUploadFolders()
{
    for (const char* fixed : {uploadpaths::logFolder, uploadpaths::recipeFolder}) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(agentPath(fixed), error)) {
            std::error_code ignored;
            if (!fs::is_directory(entry.symlink_status(ignored)))
                fs::remove(entry.path(), ignored);
        }
    }
}

// The journals of the two units, then the archive of every regular file in the log folder.
std::string prepareLogArchive(const std::string& serial)
{
    std::string fixedFolder = uploadpaths::logFolder;
    std::string folder = agentPath(uploadpaths::logFolder);
    for (const JournalDump& dump : journalDumps) {
        std::string name = "/" + serial + dump.suffix;
        LOG_INFO("CMD: %s", ("journalctl -u " + std::string(dump.unit) + " > " + fixedFolder + name).c_str());
        UniqueFd out = createFresh(folder + name);
        if (!out.valid()) {
            LOG_ERROR("cannot create %s%s", fixedFolder.c_str(), name.c_str());
            continue;
        }
        runToolToFd({"journalctl", "-u", dump.unit}, out.get());
    }
    listFolder(folder);

    std::string archiveName = serial + "_log.tar.gz";
    std::vector<std::string> members;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name != archiveName && isRegularFile(entry.path().string()))
            members.push_back(name);
    }
    UniqueFd archive = createFresh(folder + "/" + archiveName);
    if (archive.valid()) {
        // Bare names from inside the folder; "--" so no name is read as an option.
        std::vector<const char*> argv = {"tar", "-czvf", "-", "-C", folder.c_str(), "--"};
        for (const std::string& member : members)
            argv.push_back(member.c_str());
        std::string memberList;
        runToolToFd(argv, archive.get(), &memberList, listingLimit);
        LOG_INFO("%s", memberList.c_str());
    } else {
        LOG_ERROR("cannot create %s/%s", fixedFolder.c_str(), archiveName.c_str());
    }
    listFolder(folder);
    std::string path = fixedFolder + "/" + archiveName;
    LOG_INFO("CMD: %s", path.c_str());
    return path;
}

std::string recipeFile(const std::string& serial)
{
    char name[fileNameBufferSize] = {};
    copyValue(name, sizeof name, serial.c_str());
    std::string folder = agentPath(uploadpaths::recipeFolder);
    readFileName(folder.c_str(), name);
    std::string path = std::string(uploadpaths::recipeFolder) + "/" + name;
    LOG_INFO("CMD: %s", path.c_str());
    listFolder(folder);
    return path;
}

// The PUT's read callback: the source has read a piece of the file.
bool read_callback(size_t bytesRead)
{
    std::fprintf(stderr, "*** We read %lld bytes from file\n", static_cast<long long>(bytesRead));
    return true;
}

} // namespace

int UploadLogFile(const char* presignedUrl)
{
    std::string text = "{\"event\":\"retrievefilereq\",\"subSystemId\":\"NULL\",\"fileType\":\"" + jsonEscape(logtypeBuffer)
                       + "\"}";
    text = text.substr(0, requestTextLimit);
    LOG_INFO("retrievefilereq: %s\n", text.c_str());
    // An answer that came before this request belongs to an earlier one.
    fileReqResp.store(0);
    notifyStatusWrapper(text.c_str());
    UploadKind kind = uploadKindOf(logtypeBuffer);
    for (;;) {
        if (!waitForUiAnswer())
            return 0;
        fileReqResp.store(0);
        std::string serial = deviceConfigContent[slot::DeviceId];
        if (serial.find('/') != std::string::npos) {
            LOG_ERROR("serial number [%s] cannot name a file; nothing uploaded", serial.c_str());
            return 0;
        }
        std::string file;
        if (kind == UploadKind::Logs)
            file = prepareLogArchive(serial);
        else if (kind == UploadKind::Recipe)
            file = recipeFile(serial);
        LOG_INFO("Going to upload  [%s] file to S3", file.c_str());
        http::FileSource source(file.empty() ? std::string() : agentPath(file.c_str()), read_callback);
        if (!source.isOpen()) {
            LOG_INFO("file not found..");
            emptyUploadFolders();
            return 0;
        }
        http::Request request;
        request.url = presignedUrl;
        request.timeoutSeconds = putTimeoutSeconds;
        source.attachTo(request);
        http::Reply reply;
        http::Transport* transport = http::transport();
        int code = transport != nullptr ? transport->perform(request, {}, reply) : http::noHandle;
        if (code == http::noHandle)
            continue; // no transfer could be made: wait for the user interface again
        if (code != 0) {
            std::fprintf(stderr, "curl_easy_perform() failed: %s\n", reply.errorText.c_str());
            emptyUploadFolders();
            return 0;
        }
        LOG_INFO("response_code : [%d]\n", static_cast<int>(reply.status));
        emptyUploadFolders();
        return static_cast<int>(reply.status);
    }
}
