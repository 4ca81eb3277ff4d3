/*
 * Prepares the file system for the agent at start-up. Fixed paths go through agentPath before use,
 * and the folder and move helpers take file system failures as error codes, which they turn into a
 * false result. An existing folder keeps its mode and an existing destination stops a move, so a
 * later start can repeat these steps without undoing earlier work. The version file differs: it is
 * rewritten whenever its text is not iotVersion.
 */
#include "publishSubscribe/startup_files.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/file_util.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* updatesFolder = "/media/service/korvex/updates";
constexpr const char* uploadFolder = "/media/service/korvex/upload";
constexpr const char* handOffFolder = "/opt/pellor/can_app/fileUploadDownload";

// Parents get the default mode; the folder itself exactly the mode given, whatever the umask.
bool makeFolder(const std::string& path, mode_t mode)
{
    std::error_code error;
    fs::create_directories(path, error);
    // The second test catches a path that does not lead to a folder, so the chmod below is not
    // applied to it.
    if (error || !fs::is_directory(path, error))
        return false;
    return chmod(path.c_str(), mode) == 0;
}

bool isFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Tries a rename first, which moves a file or a whole folder in one step but works only within one
// file system. Across mounts it copies and then deletes the source; with other errors it gives up
// and leaves the source in place.
bool movePath(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return true;
    if (error != std::errc::cross_device_link)
        return false;
    // Symbolic links are copied as links, so their targets are not pulled into the new place.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        return false;
    // The copy is complete by now, so a source that cannot be deleted does not make the move fail.
    fs::remove_all(from, error);
    return true;
}

} // namespace

// Creates the file when it is absent, then reads it back and compares the whole text. A match
// returns without a write, so an unchanged version costs no rewrite at each start.
void versioning(const char* fixedPath)
{
    std::string path = agentPath(fixedPath);
    if (!fileExists(path)) {
        LOG_INFO("IOT AGENT's version file was not found. Creating...");
        if (!writeFileAtomically(path, iotVersion))
            LOG_INFO("Not able to open file:%s", fixedPath);
    }
    char content[501] = {};
    FileRead(path.c_str(), content);
    if (std::strcmp(content, iotVersion) == 0)
        return;
    if (!writeFileAtomically(path, iotVersion))
        LOG_INFO("Not able to open file:%s", fixedPath);
}

void prepareFolders()
{
    std::string updates = agentPath(updatesFolder);
    if (!isFolder(updates)) {
        LOG_INFO("../updates dir not exists");
        if (!makeFolder(updates, 0777)) {
            LOG_INFO("error in creating ../updates dir");
        } else {
            // The subfolders are made only together with their parent; when updates already exists
            // they are not checked.
            makeFolder(updates + "/firmware", 0777);
            makeFolder(updates + "/menu", 0777);
        }
    } else {
        LOG_INFO("updates folder exists ");
    }

    std::string upload = agentPath(uploadFolder);
    if (!isFolder(upload)) {
        makeFolder(upload, 0777);
        makeFolder(upload + "/log/", 0777);
        makeFolder(upload + "/recipe/", 0777);
    } else {
        LOG_INFO("upload folder exists ");
    }

    // canbridge hands these files to the fryer: nobody else may place files here.
    std::string handOff = agentPath(handOffFolder);
    if (!isFolder(handOff))
        makeFolder(handOff, 0755);
    else
        LOG_INFO("CANAPP updates folder exists ");
}

void checkZepuJobStatusFile()
{
    if (fileExists(agentPath(paths::zepuStatusFile))) {
        LOG_INFO("zepuJobStatusFile found  ");
        // The flag is only set here; without the file it keeps the value it had.
        zepuJobStatusFile.store(1);
    } else {
        LOG_INFO("zepuJobStatusFile not found  ");
    }
}

void moveFileBckwCmp(const char* oldPath, const char* newPath)
{
    std::string from = agentPath(oldPath);
    std::string to = agentPath(newPath);
    std::error_code error;
    // symlink_status looks at the link itself, so even a dangling link at the new path counts as
    // present and is not replaced. The new path wins when both exist.
    if (fs::exists(fs::symlink_status(to, error)))
        return;
    if (!fs::exists(fs::symlink_status(from, error))) {
        LOG_ERROR("No files found in %s and %s", newPath, oldPath);
        return;
    }
    if (!movePath(from, to))
        LOG_ERROR("could not move %s to %s", oldPath, newPath);
    // Asks the kernel to write the change to disk now, so that a power cut soon after start-up is
    // less likely to lose it.
    sync();
}

void checkBackwardCompConfigFiles()
{
    struct Move {
        const char* from;
        const char* to;
    };
    static constexpr Move configMoves[] = {
        {"/media/service/iotApp/config/awsConfig_RQS", "/opt/pellor/can_app/config/awsConfig_RQS"},
        {"/media/service/iotApp/config/dataModesConfig", "/opt/pellor/can_app/config/dataModesConfig"},
        {"/media/service/iotApp/config/deviceConfig", "/opt/pellor/can_app/config/deviceConfig"},
        {"/media/service/iotApp/config/endpoint.dat", "/opt/pellor/can_app/config/endpoint.dat"},
        {"/media/service/iotApp/modem", "/opt/pellor/can_app/config/modem"},
        {"/media/service/iotApp/modem/config/provider_korvex", "/opt/pellor/can_app/config/modem/provider_korvex"},
        {"/media/service/iotApp/modem/config/korvex.chat", "/opt/pellor/can_app/config/modem/korvex.chat"},
    };
    static constexpr Move certificateMoves[] = {
        {"/media/service/iotApp/certs/cloudagent-rootCA.crt", "/opt/pellor/can_app/certs/cloudagent-rootCA.crt"},
        {"/media/service/iotApp/certs/cert.pem", "/opt/pellor/can_app/certs/cert.pem"},
        {"/media/service/iotApp/certs/privkey.pem", "/opt/pellor/can_app/certs/privkey.pem"},
        {"/media/service/iotApp/certs/publickey.pem", "/opt/pellor/can_app/certs/publickey.pem"},
    };
    for (const Move& move : configMoves)
        moveFileBckwCmp(move.from, move.to);
    std::error_code error;
    fs::create_directories(agentPath("/opt/pellor/can_app/db"), error);
    // Neither a rename nor a file copy creates the parent folder, so certs must exist before the
    // certificate moves. An existing folder is no error here.
    fs::create_directories(agentPath("/opt/pellor/can_app/certs"), error);
    for (const Move& move : certificateMoves)
        moveFileBckwCmp(move.from, move.to);
}
