/*
 * Keeps a counter that survives restarts in two text files, a main one and a backup. Each update
 * adds one, the first update of a run also adds the stored value, and then both files are
 * rewritten in turn. Until that first update, getRunTimeCount returns 0 whatever the files hold.
 */
#include "services/run_time_counter.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* defaultPath = "/opt/pellor/can_app/slpmsRunTime.txt";
constexpr const char* defaultBackupPath = "/opt/pellor/can_app/slpmsRunTimeBackup.txt";

std::string runTimePath = defaultPath;
std::string runTimeBackupPath = defaultBackupPath;
uint32_t runTimeCount = 0;
uint8_t runTimeLoaded = 0;

// The leading decimal digits of the file; false when there are none or it cannot be opened.
bool readStoredCount(const std::string& path, uint32_t& value)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    bool digits = false;
    uint32_t result = 0;
    int character;
    // Stops at the first character that isn't a digit: "120" and a newline build up 1, 12, 120.
    // Without digits the caller's value stays untouched.
    while ((character = std::fgetc(file)) != EOF && std::isdigit(character)) {
        result = result * 10 + static_cast<uint32_t>(character - '0');
        digits = true;
    }
    std::fclose(file);
    if (digits)
        value = result;
    return digits;
}

bool writeCountOnce(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "%u", runTimeCount);
    std::fclose(file);
    // Flushes this file before the next one is truncated, so a power cut during the second write
    // finds the first already written.
    sync();
    return true;
}

void writeCount(const std::string& path)
{
    if (writeCountOnce(path))
        return;
    // Removes a file that can't be opened for writing, so the second attempt can create a new one.
    unlink(path.c_str());
    writeCountOnce(path);
}

} // namespace

void updateRunTimeCounter()
{
    ++runTimeCount;
    if (runTimeLoaded == 0) {
        uint32_t stored = 0;
        if (!readStoredCount(runTimePath, stored))
            readStoredCount(runTimeBackupPath, stored);
        // A stored 120 becomes 121 on the first update; if neither file is readable, counting
        // starts at 1.
        runTimeCount += stored;
        runTimeLoaded = 1;
    }
    writeCount(runTimePath);
    writeCount(runTimeBackupPath);
}

uint32_t getRunTimeCount()
{
    return runTimeCount;
}

void setRunTimeCounterPaths(const char* path, const char* backupPath)
{
    runTimePath = path != nullptr ? path : defaultPath;
    runTimeBackupPath = backupPath != nullptr ? backupPath : defaultBackupPath;
}

void resetRunTimeCounter()
{
    runTimeCount = 0;
    runTimeLoaded = 0;
}
