// Fixed paths of the agent. The program always uses them as written; unit tests move
// them under a temporary root so they never touch the real folders.
#pragma once

#include <string>

namespace paths {
inline constexpr const char* configDir = "/opt/pellor/can_app/config";
inline constexpr const char* fryerConf = "/opt/pellor/can_app/config/fryer.conf";
inline constexpr const char* deviceConfig = "/opt/pellor/can_app/config/deviceConfig";
inline constexpr const char* dataModesConfig = "/opt/pellor/can_app/config/dataModesConfig";
inline constexpr const char* versionNo = "/opt/pellor/can_app/config/versionNo";
inline constexpr const char* zepuStatusFile = "/opt/pellor/can_app/config/zepuupdatestat.dat";
inline constexpr const char* logDb = "/opt/pellor/can_app/db/log.db";
} // namespace paths

// The real location of a fixed path: the path itself, or the path under the test root.
std::string agentPath(const char* fixedPath);

// Unit tests only; an empty root restores the fixed paths.
void setAgentRootForTests(const std::string& root);
