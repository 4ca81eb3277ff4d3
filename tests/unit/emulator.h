// The board build runs the unit tests under qemu-user (tests/CMakeLists.txt sets
// GATEWAY_TEST_EMULATOR for them). A test that meets a limit of the emulator, not of the code,
// names it here and still runs in full natively.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

namespace emulator {

inline bool active()
{
    const char* name = std::getenv("GATEWAY_TEST_EMULATOR");
    return name != nullptr && name[0] != '\0';
}

} // namespace emulator

// Ends the test as skipped under the emulator, printing the limit it meets.
#define SKIP_UNDER_EMULATOR(limit)                                                                          \
    do {                                                                                                    \
        if (emulator::active())                                                                             \
            GTEST_SKIP() << "emulator limit (" << std::getenv("GATEWAY_TEST_EMULATOR") << "): " << limit;   \
    } while (0)
