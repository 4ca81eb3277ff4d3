/*
 * Turns a UIB major version into an edition number by range lookup and keeps it in an atomic that
 * other threads can read without a lock. setSoftwareType publishes the edition first, then
 * compares it with the tag in the upgrade store; a difference writes the tag and kills the cloud
 * agent, found by name through pidof. Store access and the stop go through replaceable functions
 * guarded by one mutex.
 */
#include "model/software_type.h"

#include "common/log.h"
#include "run_tool.h"
#include "stores/upgrade_store.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<uint8_t> softwareType{1};

int writeTag(const char* text)
{
    return updateUpgradeColumn("software_version_tag", text);
}

// Built on first use, so a test may install its seams during static initialisation.
struct Seams {
    std::mutex mutex;
    std::function<int(uint8_t&)> tagReader;
    std::function<int(const char*)> tagWriter;
    std::function<void()> agentStopper;
    bool stopperReplaced = false;
};

Seams& seams()
{
    static Seams instance;
    return instance;
}

struct TypeRow {
    int low;
    int high;
    uint8_t type;
    const char* logText;
};

// The ranges do not overlap, so the order of the rows has no effect. A major in a gap, such as 7
// or 16, matches no row.
constexpr TypeRow typeTable[] = {
    {10, 14, 1, "STARLEAF_SW SET"},
    {20, 29, 2, "REDMESA_SW SET"},
    {1, 5, 3, "QL3_SW SET"},
    {17, 17, 4, "TD_SW SET"},
};

const TypeRow* typeRowFor(uint8_t major)
{
    // A major of 200 becomes -56 here and lies below every row.
    const int value = static_cast<int8_t>(major);
    for (const TypeRow& row : typeTable) {
        if (value >= row.low && value <= row.high)
            return &row;
    }
    return nullptr;
}

int readStoredTag(uint8_t& tag)
{
    // The function is copied under the mutex and called after its release, so a slow read does not
    // block the setters and a reader that calls one of them cannot deadlock.
    std::function<int(uint8_t&)> reader;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        reader = seams().tagReader;
    }
    return reader ? reader(tag) : readSoftwareVersionTag(tag);
}

void storeTag(uint8_t type)
{
    char text[8];
    std::snprintf(text, sizeof text, "%d", type);
    std::function<int(const char*)> writer;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        writer = seams().tagWriter;
    }
    if ((writer ? writer(text) : writeTag(text)) != 1)
        LOG_ERROR("failed to store software_version_tag %s", text);
}

void stopCloudAgent()
{
    std::function<void()> stopper;
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        stopper = seams().agentStopper;
        replaced = seams().stopperReplaced;
    }
    if (!replaced)
        endCloudAgent();
    else if (stopper)
        stopper();
}

} // namespace

uint8_t softwareTypeForMajor(uint8_t major)
{
    const TypeRow* row = typeRowFor(major);
    return row != nullptr ? row->type : 1;
}

void setSoftwareType(uint8_t major)
{
    // An unreadable tag counts as 0, which no edition uses, so the comparison below then finds a
    // difference.
    uint8_t stored = 0;
    if (readStoredTag(stored) != 1)
        stored = 0;
    const TypeRow* row = typeRowFor(major);
    const uint8_t type = row != nullptr ? row->type : 1;
    softwareType.store(type);
    if (row != nullptr)
        LOG_INFO("%s", row->logText);
    if (stored == type)
        return;
    LOG_INFO("Restart the AWS Application,Software version tag changed from %d to %d", stored, type);
    // The tag is written before the agent is stopped, so the new value is in place when the agent
    // starts again.
    storeTag(type);
    stopCloudAgent();
}

uint8_t getSoftwareType()
{
    return softwareType.load();
}

std::vector<pid_t> parsePidofLine(const std::string& line)
{
    std::vector<pid_t> pids;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string word = line.substr(start, end - start);
        start = end + 1;
        // Nine digits at most keep the value within a 32-bit pid. From "812 77x 1 4021" the result
        // is 812 and 4021: 77x is not a number and 1 is dropped below.
        if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(word.c_str(), nullptr, 10);
        // kill with pid 0 would signal this process's own group, and pid 1 is init.
        if (pid > 1)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

int killProcessesNamed(const char* name)
{
    std::string line;
    // pidof exits nonzero when no process matches, so there is nothing to signal.
    if (runToolFirstLine({"pidof", name}, line) != 0)
        return 0;
    int signalled = 0;
    for (pid_t pid : parsePidofLine(line)) {
        if (pid == getpid())
            continue;
        if (kill(pid, SIGKILL) == 0)
            ++signalled;
        else
            logSystemError((std::string("kill ") + name).c_str());
    }
    return signalled;
}

int endCloudAgent()
{
    return killProcessesNamed("cloudagent");
}

void setSoftwareTagStoreForTests(std::function<int(uint8_t&)> read, std::function<int(const char*)> write)
{
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().tagReader = std::move(read);
    seams().tagWriter = std::move(write);
}

void setCloudAgentStopperForTests(std::function<void()> stopper)
{
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().agentStopper = std::move(stopper);
    seams().stopperReplaced = true;
}

void resetSoftwareTypeForTests()
{
    softwareType.store(1);
}
