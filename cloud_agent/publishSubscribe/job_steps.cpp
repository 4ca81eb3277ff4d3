/*
 * Covers the parts of a download that wait or call on outside programs. Pacing and stopping are
 * given to the downloader as callbacks, the checksum tool's output is kept as text and compared
 * separately, and the installer is judged by the result file it leaves. A checksum tool that
 * cannot be started leaves an empty text, which the comparison rejects like a wrong checksum.
 */
#include "publishSubscribe/job_download.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/file_util.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/config_lines.h"
#include "run_tool.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

using namespace std::chrono_literals;

// The steps of a job download that talk to outside things: the pacing, the md5sum tool and the
// gateway-module installer.

DownloadControl jobDownloadControl()
{
    DownloadControl control;
    // Sleeps first and looks at the stop request afterwards, so one made during the pause ends the
    // transfer at this piece.
    control.afterPiece = [](size_t) {
        agentSleep(10ms);
        return threadExit.load() == 0;
    };
    control.keepGoing = [] { return threadExit.load() == 0; };
    return control;
}

void calculateCheckSum(const char* path, char* text)
{
    text[0] = '\0';
    std::string output;
    if (runToolOutput({"md5sum", path}, output, 4096) == toolNotStarted)
        return;
    size_t start = 0;
    // Each line overwrites the one before, so the last is kept. A closing newline puts start at
    // the end of the output, so no empty line replaces the result.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        copyValue(text, 256, line.c_str());
        agentSleep(1s);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

bool checkSumMatches(const char* checkText, const char* crc)
{
    // md5sum marks a name it had to escape with a leading backslash.
    const char* field = checkText[0] == '\\' ? checkText + 1 : checkText;
    // 33 is the 32 digits and the space after them. The length is tested before field[32] is read,
    // so an empty text fails here.
    if (std::strlen(crc) != 32 || std::strlen(field) < 33 || field[32] != ' ')
        return false;
    for (int index = 0; index < 32; ++index) {
        char c = field[index];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // The field is known to be lower-case by now, so a crc with upper-case digits does not match.
    return std::strncmp(field, crc, 32) == 0;
}

void setFirmwareType(const char* fileType, char* text)
{
    struct Type {
        const char* word;
        const char* name;
    };
    // Searched in this order, and the first word found anywhere in the type decides; with none the
    // text stays empty.
    static constexpr Type types[] = {
        {"srbupdate", "SRB"}, {"qtsupdate", "QTS"}, {"fibupdate", "FIB"}, {"sibupdate", "SIB"}, {"uiupdate", "UI"}};
    text[0] = '\0';
    for (const Type& type : types) {
        if (std::strstr(fileType, type.word) != nullptr) {
            copyValue(text, 50, type.name);
            return;
        }
    }
    LOG_INFO("INVALID FILE");
}

int doSoftwareUpgrade()
{
    std::string status = agentPath(updpaths::zepuUpdateStatus);
    // A run that writes nothing must not be read as the last run's success.
    unlink(status.c_str());
    std::string installer = agentPath(updpaths::zepuInstaller);
    LOG_INFO("installCmd [%s]\n", updpaths::zepuInstaller);
    // The run's own result is not used; the status file alone decides.
    runTool({"sh", installer.c_str()});
    agentSleep(5s);
    std::optional<std::string> content = readWholeFile(status);
    if (!content) {
        LOG_ERROR("updateStatus file not found ");
        return 0;
    }
    LOG_INFO("updateStatus file found");
    std::string text = content->substr(0, 255);
    LOG_INFO("upgradeStatus [%s]\n", text.c_str());
    // The same words sendZepuJobStatus looks for. The file is left in place, so that function can
    // still report the outcome later.
    return text.find("ZEPU Upgrade Success") != std::string::npos ? 1 : 0;
}
