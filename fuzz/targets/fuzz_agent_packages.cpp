// Package and upload file names: the archive-member check of a downloaded package (the input
// as a zip archive, or a gzip tar archive, listed or unpacked by the tools the agent runs), the
// rename of a received file to its expected name and the hand-off folder's listing. The input:
// a byte that picks the check, then the file names (separated by NUL) or the archive bytes.
#include "agent_env.h"

#include "publishSubscribe/update_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t check = input.byte();
    const std::string firmware = environment.path(updpaths::firmwareFolder);
    switch (check % 4) {
    case 0:
    case 1: {
        const std::string archive = firmware + (check % 4 == 0 ? "pellor_config_aws.zip" : "pellor_aws.tar.gz");
        fuzz::writeFile(archive, input.rest());
        checkArchievedFiles(archive.c_str());
        break;
    }
    case 2: {
        const std::string received(input.text());
        const std::string expected(input.text());
        const std::string format(input.text());
        const std::string extension(input.text());
        if (fuzz::plainName(received))
            fuzz::writeFile(firmware + received, "package");
        checkAndRenameUploadFiles(received.c_str(), expected.c_str(), format.c_str(), extension.c_str(), firmware.c_str());
        char name[fileNameBufferSize] = {};
        readFileName(firmware.c_str(), name);
        if (std::memchr(name, '\0', sizeof name) == nullptr)
            __builtin_trap();
        break;
    }
    default: {
        const std::string fileName(input.text());
        const std::string fileFormat(input.text());
        const std::string timestamp(input.text());
        const std::string handOff = environment.path(updpaths::handOffFolder);
        if (fuzz::plainName(fileName))
            fuzz::writeFile(handOff + fileName, "menu");
        handOffMenu(fileName.c_str(), fileFormat.c_str(), timestamp.c_str());
        updateAvailableText(1700000000, timestamp.c_str(), fileName.c_str());
        fuzz::emptyFolder(handOff);
        break;
    }
    }
    fuzz::emptyFolder(firmware);
    return 0;
}
