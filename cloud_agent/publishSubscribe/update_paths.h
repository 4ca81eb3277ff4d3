// Fixed folders and files of the update work (jobs, status files, packages, installs).
// Like every fixed path they are used through agentPath(); the configuration folder, fryer.conf
// and zepuupdatestat.dat are in agent_paths.h.
#pragma once

namespace updpaths {
inline constexpr const char* firmwareFolder = "/media/service/korvex/updates/firmware/";
inline constexpr const char* menuUpdatesFolder = "/media/service/korvex/updates/menu/";
inline constexpr const char* zepuFolder = "/media/service/korvex/updates/zepu/";
inline constexpr const char* zepuUpdateStatus = "/media/service/korvex/updates/zepu/updateStatus";
inline constexpr const char* zepuPackageName = "zepu.tar.gz";
inline constexpr const char* handOffFolder = "/opt/pellor/can_app/fileUploadDownload/";
inline constexpr const char* firmwareStatusFile = "/opt/pellor/can_app/config/firmwareupdatestat.dat";
inline constexpr const char* menuStatusFile = "/opt/pellor/can_app/config/menuupdatestat.dat";
inline constexpr const char* zepuInstaller = "/home/korvex/iotApp/script/zepuinstall.sh";
inline constexpr const char* certsFolder = "/opt/pellor/can_app/certs/";
inline constexpr const char* scriptFolder = "/opt/pellor/can_app/script/";
inline constexpr const char* backupScript = "/opt/pellor/can_app/script/create_pellor_backup.sh";
inline constexpr const char* fixCrScript = "/opt/pellor/can_app/script/fixCRfile.sh";
inline constexpr const char* agentBinFolder = "/opt/pellor/cloudagent/bin/";
inline constexpr const char* canBinFolder = "/opt/pellor/can_app/bin/";
inline constexpr const char* initFolder = "/etc/init.d/";
} // namespace updpaths
