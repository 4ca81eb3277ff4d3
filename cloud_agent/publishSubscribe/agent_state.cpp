/*
 * Defines the start-up and stop values the agent shares, and fills in the version text and the
 * first brand.
 */
#include "publishSubscribe/agent_state.h"

#include <cstdio>

namespace {
constexpr unsigned versionMajor = 60;
constexpr unsigned versionMinor = 99;
constexpr unsigned versionPatch = 67;
} // namespace

char iotVersion[16];
std::atomic<uint8_t> threadExit{0};
SharedText serialNumber(50);
SharedText brandId(50);
std::atomic<uint8_t> zepuJobStatusFile{0};
std::atomic<uint8_t> zepuRestarted{0};

void setLocalVersion()
{
    // Gives "60.99.67", eight characters and the terminator.
    std::snprintf(iotVersion, sizeof iotVersion, "%02u.%02u.%02u", versionMajor, versionMinor, versionPatch);
}

void setBrandId()
{
    brandId.set("BRANVIK");
}
