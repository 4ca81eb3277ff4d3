// canbridge's checks on the files of a controller package: the fixed image name an unpacked
// entry name maps to, and the "TOTAL CRC" line and CRC of an image. The input is the entry
// name, a NUL and the image's content.
#include "can_env.h"

#include "fryer_upload/controller_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile image;
    fuzz::Input input(data, size);
    const std::string name(input.text());
    const std::string target = controllerTargetName(name);
    // A target is one of the fixed names: never a path.
    if (target.find('/') != std::string::npos || target == "." || target == "..")
        __builtin_trap();
    const std::string& path = image.set(input.rest());
    readFileTotalCrc(path.c_str());
    calcFileCrc(path.c_str());
    return 0;
}
