/*
 * Builds the paths of the update folders and reads, checks and deletes the files in them. All
 * paths start from one folder variable, which tests can redirect. An image has two CRCs here: the
 * one stated in its text and the one calculated over its bytes; comparing them is left to the
 * caller.
 */
#include "fryer_upload/update_files.h"

#include "config/crc16.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* realCanAppFolder = "/opt/pellor/can_app";
std::string canAppFolder = realCanAppFolder;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// How far the number stands from the "T" of "TOTAL CRC", and how many characters it has.
constexpr size_t crcOffset = 18;
constexpr size_t crcDigits = 6;

} // namespace

std::string canAppPath(const std::string& relative)
{
    return canAppFolder + "/" + relative;
}

std::string handOffPath(const std::string& name)
{
    return canAppPath("fileUploadDownload/" + name);
}

std::string unpackPath(const std::string& name)
{
    return canAppPath("tempFileDownload/" + name);
}

bool handOffFileExists(const char* name)
{
    struct stat info {};
    return stat(handOffPath(name).c_str(), &info) == 0;
}

uint32_t readFileTotalCrc(const char* path)
{
    uint32_t stated = 0;
    if (File file{std::fopen(path, "rb")}) {
        char line[256];
        while (std::fgets(line, sizeof line, file.get()) != nullptr) {
            const char* mark = std::strstr(line, "TOTAL CRC");
            if (mark == nullptr)
                continue;
            // One zeroed byte more than is copied, so the text is always terminated for strtoul.
            char digits[crcDigits + 1] = {};
            // Guards short lines: the number is read only if at least one character stands at
            // offset 18. The digits "00BEEF" give 0xBEEF.
            if (std::strlen(mark) > crcOffset)
                std::strncpy(digits, mark + crcOffset, crcDigits);
            char* end = nullptr;
            unsigned long value = std::strtoul(digits, &end, 16);
            // When end has not moved, there was no hexadecimal digit and stated stays 0. A number
            // that really is 0 is reported as a failure too.
            if (end != digits)
                stated = static_cast<uint32_t>(value);
            break;
        }
    }
    if (stated == 0)
        LOG_INFO("%s read CRC failed", path);
    return stated;
}

uint16_t calcFileCrc(const char* path)
{
    File file{std::fopen(path, "rb")};
    if (!file)
        return 0xFFFF;
    uint16_t crc = 0xFFFF;
    uint8_t record[128];
    size_t got;
    // The CRC carries over between reads, so the buffer size does not affect the result. It equals
    // the CRC that sendFileRecords builds from the same bytes; an empty file also gives 0xFFFF.
    while ((got = std::fread(record, 1, sizeof record, file.get())) > 0)
        crc = calcCrc16(crc, record, got);
    return crc;
}

void removeHandOffFile(const char* name)
{
    // The result is ignored, so callers can run through a list of names without checking which
    // exist.
    unlink(handOffPath(name).c_str());
}

void setCanAppFolderForTests(const char* folder)
{
    canAppFolder = folder != nullptr ? folder : realCanAppFolder;
}
