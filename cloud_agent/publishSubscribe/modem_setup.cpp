// The link set-up's file work: ModemManager switched off for good, the delivered PPP files
// installed and adapted to the modem found.
#include "publishSubscribe/modem.h"

#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/file_util.h"
#include "publishSubscribe/mqtt_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string real(const char* fixedPath)
{
    return agentPath(fixedPath);
}

// True for an empty value too, so safeSetting deals with that case first.
bool madeOf(const char* value, const char* allowed)
{
    return std::strspn(value, allowed) == std::strlen(value);
}

// A value that would change the chat script's meaning is dropped, not passed on.
std::string safeSetting(const char* name, const char* value, const char* allowed)
{
    if (value == nullptr || value[0] == '\0')
        return "";
    if (madeOf(value, allowed))
        return value;
    LOG_ERROR("%s [%s] holds characters a chat script cannot carry; treated as unset", name, value);
    return "";
}

void disableModemManager()
{
    using namespace modempaths;
    if (!fileExists(real(mmService)) && !fileExists(real(mmPolicy)) && !fileExists(real(mmInit)))
        return;
    LOG_INFO("ModemManager is on.");
    // D-Bus reads only .service and .conf names, and the init scripts run at boot are those
    // beginning with S, so the new names keep the files but take them out of use.
    const std::pair<std::string, std::string> moves[] = {
        {real(mmService), real(mmService) + ".disabled"},
        {real(mmPolicy), real(mmPolicy) + ".disabled"},
        {real(mmInit), real(mmInitOff)},
    };
    for (const auto& [from, to] : moves) {
        if (fileExists(from) && std::rename(from.c_str(), to.c_str()) != 0)
            LOG_ERROR("rename %s failed: %s", from.c_str(), std::strerror(errno));
    }
    // Killed after the moves, so that D-Bus cannot start it again from the service file.
    runModemCommand("pkill ModemManager");
}

void makeFolder(const char* fixedPath)
{
    std::string path = real(fixedPath);
    if (fs::is_directory(path))
        return;
    LOG_INFO("%s does not exist.", fixedPath);
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        LOG_ERROR("could not create %s: %s", fixedPath, error.message().c_str());
}

bool copyInto(const char* from, const char* to)
{
    std::error_code error;
    fs::copy_file(real(from), real(to), fs::copy_options::overwrite_existing, error);
    if (error)
        LOG_ERROR("copy %s to %s failed: %s", from, to, error.message().c_str());
    return !error;
}

// True when the chat script was rebuilt from its delivered copy.
bool installPppFiles()
{
    using namespace modempaths;
    // Folders first, because copy_file creates none.
    makeFolder(peersDir);
    makeFolder(chatDir);
    if (!fileExists(real(pon))) {
        LOG_INFO("/usr/bin/pon does not exist.");
        copyInto(deliveredPon, pon);
        copyInto(deliveredPoff, poff);
    }
    LOG_INFO("Manage configuration for LTE Modem");
    // Copied at each set-up, unlike pon and poff, so the edits made later start from the delivered
    // text and not from those of an earlier run.
    copyInto(deliveredPeer, peer);
    return copyInto(deliveredChat, chat);
}

std::optional<std::string> readMaker()
{
    std::ifstream in(real(modempaths::maker));
    std::string line;
    // No value means no file or an empty one; a blank line gives an empty string instead, which
    // configure4GModem treats as an unknown maker.
    if (!in || !std::getline(in, line))
        return std::nullopt;
    line = line.substr(0, line.find_first_of("\r\n"));
    return line.substr(0, modemTextSize - 1);
}

void writeDataPortLine()
{
    std::string line;
    {
        // The lock covers only the copy of the shared port name, not the file work that follows.
        AtChannelLock lock;
        line = actualSerialInterfacePPP;
    }
    replace_line_in_file((line + "\n").c_str());
}

void appendChatLines()
{
    std::string path = real(modempaths::chat);
    std::optional<std::string> before = readWholeFile(path);
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        LOG_ERROR("Could not open file: [%s]", modempaths::chat);
        return;
    }
    std::string lines = chatScriptLines(deviceConfigContent[slot::Apn], deviceConfigContent[slot::Dialin]);
    // Each appended line stands on its own, also after a delivered script without a last line end.
    if (before && !before->empty() && before->back() != '\n')
        lines.insert(0, "\n");
    size_t start = 0;
    while (start < lines.size()) {
        // Relies on each line ending in a line feed, as chatScriptLines provides: without one,
        // npos + 1 would give 0 and the loop would not advance. An inserted leading "\n" is
        // written as a line of its own.
        size_t end = lines.find('\n', start) + 1;
        std::fwrite(lines.data() + start, 1, end - start, file);
        // fflush hands the line to the kernel and fsync hands it to the storage; fsync alone would
        // miss what stdio still holds.
        std::fflush(file);
        fsync(fileno(file));
        start = end;
    }
    std::fclose(file);
}

} // namespace

// The APN is used only together with a dial number. "internet" and "*99#" give
// \d\dAT+CGDCONT=1,"IP","internet" OK and \d\d\dATDT*99# CONNECT; if either is unset, a single
// line sends ATDT without a number. In chat, \d is a pause of one second.
std::string chatScriptLines(const char* apnValue, const char* dialValue)
{
    std::string apnText = safeSetting("APN", apnValue, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-");
    std::string dialText = safeSetting("DIALIN", dialValue, "0123456789*#+,");
    if (!apnText.empty() && !dialText.empty())
        return "\\d\\dAT+CGDCONT=1,\"IP\",\"" + apnText + "\" OK\n\\d\\d\\dATDT" + dialText + " CONNECT\n";
    return "\\d\\d\\dATDT CONNECT\n";
}

void replace_line_in_file(const char* newLine)
{
    std::string peerPath = real(modempaths::peer);
    std::string workPath = real(modempaths::peerWork);
    std::ifstream in(peerPath, std::ios::binary);
    if (!in) {
        LOG_ERROR("Could not open file: [%s]", modempaths::peer);
        return;
    }
    // Written beside the peer file, so the rename stays within one folder and a failed write
    // leaves the installed file alone.
    std::ofstream out(workPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        LOG_ERROR("Could not open file: [%s]", modempaths::peerWork);
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // For a last line without a line end getline also sets eof, so that line is copied without
        // adding one.
        bool ended = !in.eof();
        if (line.find("dev/tty") != std::string::npos)
            out << newLine;
        else
            out << line << (ended ? "\n" : "");
    }
    in.close();
    out.close();
    // Tested after close, which flushes: a full disk may show only then.
    if (!out) {
        LOG_ERROR("Could not write file: [%s]", modempaths::peerWork);
        return;
    }
    std::remove(peerPath.c_str());
    if (std::rename(workPath.c_str(), peerPath.c_str()) != 0)
        LOG_ERROR("rename tmp to provider_korvex failed");
    sync();
}

void checkCellularDevices()
{
    int type = 0;
    std::string dataPort;
    {
        AtChannelLock lock;
        // check_modem and the reading of its results share one lock, so another holder of the lock
        // cannot change them in between.
        check_modem();
        type = modemType;
        dataPort = actualSerialInterfacePPP;
    }
    if (type == 1 || type == 2) {
        LOG_INFO("Gateway board configured with %s Modem\n", dataPort.c_str());
        replace_line_in_file((dataPort + "\n").c_str());
    } else {
        LOG_INFO("MODEM is not Configured... Check if modem is connected.");
    }
}

void configure4GModem()
{
    runModemCommand("mmcli -m 0 --disable");
    disableModemManager();
    // Has to precede the replace_line_in_file calls below, since this copy would overwrite their
    // port line.
    bool chatRebuilt = installPppFiles();
    if (std::optional<std::string> maker = readMaker()) {
        bool found = false;
        {
            // Kept to its own block, so the lock is released before the functions below take it
            // again.
            AtChannelLock lock;
            found = check_modem() == 1;
        }
        // The failure is reported, but the set-up goes on, so the files are still adapted.
        if (!found) {
            connectionStatus.store(MODEM_FAILURE);
            sendIotStatus(MODEM_FAILURE);
        }
        LOG_INFO("MODEM MANUFACTURER [%s]\n", maker->c_str());
        bool telit = maker->find("Telit") != std::string::npos;
        bool quectel = maker->find("Quectel") != std::string::npos;
        if (telit)
            LOG_INFO("Gateway board configured with TELIT Modem");
        if (quectel)
            LOG_INFO("Gateway board configured with QUECTEL Modem");
        if (telit || quectel)
            writeDataPortLine();
        else
            checkCellularDevices();
    } else {
        checkCellularDevices();
    }
    sync();
    // Appending to a script that was not rebuilt would pile the lines up at every set-up, and
    // chat would send the repeated ones into the data call.
    if (chatRebuilt)
        appendChatLines();
    else
        LOG_ERROR("%s not rebuilt; its lines are left as they are", modempaths::chat);
}
