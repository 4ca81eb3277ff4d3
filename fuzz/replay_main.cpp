// Replays fuzz inputs through a target without libFuzzer: every file named, or found under a
// folder named, is given to LLVMFuzzerTestOneInput once. Built with the normal compiler, so the
// test suite runs the corpora and the inputs that once found a fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    for (int index = 1; index < argc; ++index) {
        std::error_code error;
        if (fs::is_directory(argv[index], error)) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[index], error)) {
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(argv[index], error)) {
            files.emplace_back(argv[index]);
        } else {
            // A target without regression inputs has no folder for them.
            std::fprintf(stderr, "replay: %s absent, skipped\n", argv[index]);
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replay: %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
