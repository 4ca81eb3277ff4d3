/*
 * Takes a downloaded package from its received name to its hand-off, and builds the texts that
 * announce updates and restarts. A controller-type job is renamed to a fixed name, classified by
 * its contents and then dispatched by kind; the kind travels from the classifier to the dispatcher
 * through the shared updFileType, so classification has to come first. A menu file is renamed and
 * announced to the user interface without classification. At power-on the waiting folders are
 * scanned and the same announcement and dispatch steps are used again.
 */
#include "publishSubscribe/update_packages.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/file_install.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/package_install.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/update_flags.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/config_lines.h"
#include "run_tool.h"
#include "unique_fd.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* controllerZip = "ControllerSoftware.zip";
constexpr const char* configZip = "pellor_config_aws.zip";
constexpr const char* localPackage = "pellor_aws.tar.gz";
constexpr const char* menuFile = "MENU.cbr";
constexpr const char* controllerMarker = "controllerSwAvail.txt";
// Upper bound passed for the captured zip listing: 1 << 20 is 1048576 bytes.
constexpr size_t zipListingLimit = 1 << 20;

std::string nowText()
{
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// A hit counts only when neither neighbour is a letter, digit or underscore. For "config", the
// entry "config/a.txt" matches while "my_config" and "configs" do not; after a failed hit the
// search resumes one character further on.
bool holdsWord(const std::string& name, const char* word)
{
    size_t length = std::strlen(word);
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
        bool startOk = at == 0 || !isWordChar(name[at - 1]);
        bool endOk = at + length == name.size() || !isWordChar(name[at + length]);
        if (startOk && endOk)
            return true;
    }
    return false;
}

// Walks the listing one line per archive entry. A last line without a newline is still tested
// before the loop ends, and an empty listing gives false.
bool namesConfiguration(const std::string& listing)
{
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string name = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (holdsWord(name, "fryer.conf") || holdsWord(name, "config") || holdsWord(name, "certs"))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

void reportRejected(const char* jobType, const char* statusTopic)
{
    std::string text = jobStatusText("FAILED", "50", jobType);
    LOG_INFO("clientMsg : %s", text.c_str());
    jobAck(text.c_str(), statusTopic);
}

// The controller software zip and its marker go to the CAN program's hand-off folder.
void handOffControllerSoftware()
{
    LOG_INFO("Update other filetype");
    std::string handOff = agentPath(updpaths::handOffFolder);
    StagedInstall install;
    // Commit runs only after staging succeeded, and a failure of either leaves the marker and the
    // flag as they were.
    if (!install.stage(agentPath(updpaths::firmwareFolder) + controllerZip, handOff, controllerZip, true)
        || !install.commit()) {
        LOG_ERROR("controller software not handed on");
        return;
    }
    // The marker is created after the zip is committed, so that a reader who sees it finds the zip
    // in place. A marker left from before is emptied and reused, and a symbolic link under that
    // name makes the open fail.
    UniqueFd marker(open((handOff + controllerMarker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         0644));
    if (!marker.valid()) {
        LOG_ERROR("could not create %s", controllerMarker);
        return;
    }
    // The marker is closed and the data flushed to disk before the flag tells other threads that a
    // package was handed on.
    marker.reset();
    sync();
    isControllewSWUpgrade.store(1);
}

} // namespace

// The result 0 covers a name that was already right as well as a refused or failed rename, so
// callers cannot tell these apart by it.
int checkAndRenameUploadFiles(const char* received, const char* expected, const char* format, const char* extension,
                              const char* folder)
{
    if (std::strcmp(received, expected) == 0)
        return 0;
    LOG_INFO("Received file has incorrect name. RENAMING.");
    std::string upper = extension;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The format may hold the extension in all lower or all upper case: for "zip", both "zip" and
    // "ZIP" pass, but "Zip" does not.
    if (std::strstr(format, extension) == nullptr && std::strstr(format, upper.c_str()) == nullptr) {
        LOG_INFO("Inorrect file expansion. UOPLOAD CORRECT ONE.");
        return 0;
    }
    // A plain rename of two names in one folder: the cloud's name never reaches a shell.
    std::string base = std::string(folder) + (folder[0] != '\0' && folder[std::strlen(folder) - 1] == '/' ? "" : "/");
    // A slash in the received name would let the rename reach outside the folder, so it is refused
    // before rename is called.
    if (std::strchr(received, '/') != nullptr || rename((base + received).c_str(), (base + expected).c_str()) != 0) {
        LOG_ERROR("could not rename %s to %s", received, expected);
        return 0;
    }
    sync();
    return 1;
}

// The kind is chosen by the file name first and, for a zip, by the entry names inside. The flag
// and updFileType are written after the checks of their branch, so a rejected package leaves both
// unchanged.
int checkArchievedFiles(const char* packagePath)
{
    std::string path = packagePath;
    if (path.find(".zip") != std::string::npos) {
        std::string listing;
        // The -Z1 option prints bare entry names, one per line, which is the form
        // namesConfiguration splits.
        if (runToolOutput({"unzip", "-Z1", packagePath}, listing, zipListingLimit) == toolNotStarted) {
            LOG_ERROR("the zip lister could not be started");
            return 1;
        }
        if (namesConfiguration(listing)) {
            isFryerConfUpdate.store(1);
            updFileType.store(ConfigurationPackage);
        } else {
            updFileType.store(ControllerSoftwarePackage);
        }
        return 0;
    }
    if (path.find(".tar.gz") != std::string::npos) {
        std::string folder = agentPath(updpaths::firmwareFolder);
        // Unpacked straight into the firmware folder, since the check that follows looks for the
        // entries on disk.
        if (runTool({"tar", "-xzf", packagePath, "-C", folder.c_str()}) == toolNotStarted) {
            LOG_ERROR("the unpacker could not be started");
            return 1;
        }
        // One missing entry rejects the package; an entry of another kind than Missing is accepted
        // here.
        for (const char* required : {"uix7/service/K96pellor", "uix7/cloudagent", "uix7/canbridge", "uix7/version.txt"}) {
            if (entryKind(folder + required) == EntryKind::Missing) {
                LOG_ERROR("%s missing in the package", required);
                return 1;
            }
        }
        isLocalSwUpdate.store(1);
        updFileType.store(LocalSoftwarePackage);
        return 0;
    }
    return 1;
}

// Only the two install kinds use the status topic. A kind outside the three does nothing.
void notifyFirmwareUpdate(int kind, const char* statusTopic)
{
    std::string firmware = agentPath(updpaths::firmwareFolder);
    std::string config = agentPath(paths::configDir) + "/";
    switch (kind) {
    case ControllerSoftwarePackage:
        handOffControllerSoftware();
        break;
    case ConfigurationPackage:
        processFryerConf(configZip, firmware.c_str(), config.c_str(), statusTopic);
        break;
    case LocalSoftwarePackage:
        processLocalSwUpdate(localPackage, firmware.c_str(), config.c_str(), statusTopic);
        break;
    default:
        break;
    }
}

// The name picks the fixed target: "pellor_aws_3.tar.gz" with the format "tar.gz" becomes
// pellor_aws.tar.gz, and a name with neither marker text is treated as the controller zip. True
// means that the package was accepted and dispatched, not that its installation succeeded, because
// notifyFirmwareUpdate returns nothing.
bool handOffControllerPackage(const char* fileName, const char* fileFormat, const char* jobType,
                              const char* statusTopic)
{
    std::string folder = agentPath(updpaths::firmwareFolder);
    const char* expected = controllerZip;
    const char* extension = "zip";
    if (std::strstr(fileName, "pellor_config_aws") != nullptr) {
        expected = configZip;
    } else if (std::strstr(fileName, "pellor_aws") != nullptr) {
        expected = localPackage;
        extension = "tar.gz";
    }
    // The result is not needed, because the next step works on the expected name whether or not a
    // rename took place.
    checkAndRenameUploadFiles(fileName, expected, fileFormat, extension, folder.c_str());
    if (checkArchievedFiles((folder + expected).c_str()) != 0) {
        reportRejected(jobType, statusTopic);
        return false;
    }
    // Reads the kind that checkArchievedFiles has just stored, so these two calls must keep their
    // order.
    notifyFirmwareUpdate(updFileType.load(), statusTopic);
    return true;
}

void handOffMenu(const char* fileName, const char* fileFormat, const char* downloadTime)
{
    std::string folder = agentPath(updpaths::handOffFolder);
    bool renamed = checkAndRenameUploadFiles(fileName, menuFile, fileFormat, "cbr", folder.c_str()) == 1;
    // When nothing was renamed the received name is announced, which is also right for a file that
    // arrived as MENU.cbr. The text carries the fixed folder, while the rename used the agentPath
    // form.
    std::string path = std::string(updpaths::handOffFolder) + (renamed ? menuFile : fileName);
    std::string text = updateAvailableText(static_cast<long long>(std::time(nullptr)), downloadTime, path.c_str());
    LOG_INFO("Send menu or Equipment Settings updates notification to controller UI: %s", text.c_str());
    notifyStatusWrapper(text.c_str());
}

int sendToPellorResetRequest(const char* reason)
{
    std::string text = std::string("{\"event\":\"pellorRestartRequest\",\"reason\":\"")
                       + jsonEscape(reason != nullptr ? reason : "undefined") + "\"}";
    // The fixed parts take 44 characters, so an escaped reason of up to 211 fits whole within the
    // 255.
    return notifyStatusWrapper(text.substr(0, 255).c_str());
}

// The loop does not stop at the first hit, so a later file overwrites an earlier one; directory
// order is unspecified, which makes the choice among several files arbitrary. A folder that cannot
// be opened leaves name alone, so callers preset it with their fallback.
void readFileName(const char* folder, char* name)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        // The link itself is examined, not its target, so symbolic links are skipped.
        if (!fs::is_regular_file(entry.symlink_status(error)))
            continue;
        std::string found = entry.path().filename().string();
        LOG_INFO("File Name: %s", found.c_str());
        copyValue(name, fileNameBufferSize, found.c_str());
    }
}

std::string updateAvailableText(long long timestamp, const char* noEarlierThan, const char* path)
{
    std::string text = "{\n \"event\": \"UpdateAvailable\",\n \"timestamp\": " + std::to_string(timestamp)
                       + ",\n \"subSystemId\": \"NULL\",\n \"noEarlierThan\": \"" + jsonEscape(noEarlierThan)
                       + "\",\n \"path\": \"" + jsonEscape(path) + "\"\n}";
    // The limit of 511 characters applies after escaping, so quotes and backslashes in the inputs
    // use up more of it.
    return text.substr(0, 511);
}

// The menu and firmware checks are independent: either, both or neither may lead to a notice.
void sendDbusNotificationforUI()
{
    std::string noEarlierThan = nowText();
    LOG_INFO("Checking for sendDbusNotificationforUI");
    // Zeroed so that an empty first character afterwards means no regular file was found.
    char name[fileNameBufferSize] = {};
    readFileName(agentPath(updpaths::menuUpdatesFolder).c_str(), name);
    if (name[0] != '\0') {
        std::string path = (std::string(updpaths::menuUpdatesFolder) + name).substr(0, 255);
        std::string text = updateAvailableText(static_cast<long long>(std::time(nullptr)), noEarlierThan.c_str(),
                                               path.c_str());
        LOG_INFO("Notify UI about menu update at powerOn [%s]", text.c_str());
        notifyStatusWrapper(text.c_str());
    }
    char firmware[fileNameBufferSize] = {};
    readFileName(agentPath(updpaths::firmwareFolder).c_str(), firmware);
    if (firmware[0] != '\0') {
        LOG_INFO("Notify FUM at powerOn [%s%s]", updpaths::firmwareFolder, firmware);
        // The found name only triggers the call; the hand-off itself uses the fixed controller zip
        // name. The topic can be empty because this kind does not use it.
        notifyFirmwareUpdate(ControllerSoftwarePackage, "");
    }
}
