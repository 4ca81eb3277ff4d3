// The canbridge side of the fuzz targets: every seam that could reach the host (stores, the
// hand-off folder, the D-Bus sender, the send queue, the process stopper, the report files) is
// pointed into the process's temporary folder or replaced once, and each input starts from the
// module state of a fresh start.
#pragma once

#include "fuzz_support.h"

#include "can_link/stop_request.h"
#include "config/fryer_config.h"
#include "dbus/command_intake.h"
#include "dbus/command_state.h"
#include "dbus/dbus_link.h"
#include "dispatch/can_dispatch.h"
#include "events/event_sink.h"
#include "fryer_upload/ft_protocol.h"
#include "fryer_upload/system_config_push.h"
#include "fryer_upload/update_files.h"
#include "fryer_upload/update_notification.h"
#include "fryer_upload/update_state.h"
#include "log.h"
#include "main/layer_wiring.h"
#include "model/cook_lanes.h"
#include "model/filtration.h"
#include "model/fryer_status.h"
#include "model/software_type.h"
#include "model/sw_versions.h"
#include "model/vat_status.h"
#include "requests/gateway_frames.h"
#include "requests/request_queue.h"
#include "services/gateway_answers.h"
#include "services/gateway_info.h"
#include "services/network_status.h"
#include "services/tester.h"
#include "services/timer.h"
#include "stores/counter_store.h"
#include "stores/error_check.h"
#include "stores/error_mirror.h"
#include "stores/error_store.h"
#include "stores/upgrade_store.h"

#include <cstdio>
#include <semaphore.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

// What the handlers produced for one input; kept small (counts and the last text only).
struct CanOutput {
    size_t events = 0;
    size_t frames = 0;
    std::string lastEvent;
};

inline CanOutput& canOutput()
{
    static CanOutput output;
    return output;
}

class CanEnvironment {
public:
    CanEnvironment()
    {
        std::string folder = root_ / "can_app";
        std::filesystem::create_directories(folder + "/config");
        std::filesystem::create_directories(folder + "/fileUploadDownload");
        std::filesystem::create_directories(folder + "/tempFileDownload");
        std::filesystem::create_directories(root_ / "mnt");
        std::filesystem::create_directories(root_ / "work");
        // canlog.db is opened by its relative name.
        if (chdir((root_ / "work").c_str()) != 0)
            std::abort();
        semaphore_ = "/gateway_fuzz_" + std::to_string(getpid());
        // The program's own wiring of the layers, so frames reach the services as in canbridge.
        wireCanbridgeLayers();

        setEventSinkForTests([](const std::string& text) {
            ++canOutput().events;
            canOutput().lastEvent = text;
        });
        setEventClockForTests([] { return 1700000000L; });
        setCanQueueSink([](const CanQueueMessage&) {
            ++canOutput().frames;
            return 1;
        });
        setRequestSleep([](std::chrono::milliseconds) {});
        setDbusPause([](std::chrono::milliseconds) {});
        setErrorCheckPauseForTests([] {});
        setErrorDbPathForTests(root_ / "error.db");
        setUpgradeStoreForTests((root_ / "upgradelog.db").c_str(), semaphore_.c_str());
        setCanAppFolderForTests(folder.c_str());
        setSoftwareTagStoreForTests(
            [this](uint8_t& tag) {
                tag = softwareTag_;
                return 1;
            },
            [this](const char* text) {
                softwareTag_ = static_cast<uint8_t>(std::atoi(text));
                return 1;
            });
        // Never the real stops: they signal processes by name.
        setCloudAgentStopperForTests([] {});
        setProcessStopperForTests([](const char*) {});
        setSystemConfigWriterForTests([](int, const struct can_frame&) { return true; });
        setVettorPathsForTests((root_ / "testfile.txt").c_str(), (root_ / "stubtestfile.txt").c_str());
        setVersionFilePathForTests((root_ / "version.txt").c_str());
        setCloseRequestPath((root_ / "closeCanPort.txt").c_str());
        setSelfRestartPath((root_ / "selfRestart.dat").c_str());
        setReceiveFolderForTests((root_ / "mnt").c_str());
        setIotConfigPaths((root_ / "can_app/config/iotConfig").c_str(), (root_ / "old_iotConfig").c_str());
        writeFile(root_ / "wireless", "wlan0 -61 -95\n");
        setenv("GATEWAY_WIRELESS_FILE", (root_ / "wireless").c_str(), 1);
        // Quiet: the handlers log much, and the log is not what is fuzzed.
        if (std::getenv("FUZZ_LOG") == nullptr) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr)
                std::abort();
        }
    }

    ~CanEnvironment()
    {
        cancelErrorChecksForTests();
        resetUpgradeStoreForTests();
        sem_unlink(semaphore_.c_str());
    }

    // Every module back to its start value, then the fryer.conf file read.
    void reset(const std::string& fryerConfPath)
    {
        cancelErrorChecksForTests();
        canOutput() = CanOutput{};
        resetFryerConfigForTests();
        readConfigFile(fryerConfPath.c_str());
        resetVatStatusForTests();
        resetFryerStatusForTests();
        resetFiltrationForTests();
        resetCookLanesForTests();
        resetSwVersionsForTests();
        resetSoftwareTypeForTests();
        resetVatCountersForTests();
        resetErrorMirrorForTests();
        resetUpdateNotificationForTests();
        update_state::resetReportsForTests();
        resetVettorForTests();
        resetGatewayFrameState();
        resetGatewayAnswersForTests();
        resetTimerState();
        resetNetworkStatusForTests();
        resetCommandState();
        setFibVersionReceived(false);
        skipNextFiltrationMessage = 0;
        softwareTag_ = 1;
        // The store opens the semaphore when it needs it and keeps it: its name is not kept, so
        // an end on a fault leaves at most the name the last input made.
        sem_unlink(semaphore_.c_str());
        // The stores stay bounded: their files start anew now and then.
        if (++inputs_ % 512 == 0) {
            for (const char* name : {"error.db", "upgradelog.db"})
                std::remove((root_ / name).c_str());
            std::remove((root_ / "work/canlog.db").c_str());
            resetUpgradeStoreForTests();
            setUpgradeStoreForTests((root_ / "upgradelog.db").c_str(), semaphore_.c_str());
        }
        emptyFolder(root_ / "can_app/fileUploadDownload");
    }

    // The fryer.conf of one of 32 layouts (number of UIs 0-7, network mode Wi-Fi, Ethernet,
    // cellular or none), written once: rewriting a file per input costs more than the input.
    const std::string& layoutConf(uint8_t layout)
    {
        if (layouts_.empty()) {
            static const char* const modes[] = {"WI-FI", "ETHERNET", "CELLULAR", ""};
            for (int index = 0; index < 32; ++index) {
                layouts_.push_back(root_ / ("fryer" + std::to_string(index) + ".conf"));
                writeFile(layouts_.back(), "SERIAL_NUMBER=SN42\nSTOREID=77\nNUMBER_OF_UI=" + std::to_string(index % 8) +
                                               "\nNETWORK_MODE=" + modes[index / 8] + "\nSSID=cafe\nKEY_MGMT=WPA-PSK\n");
            }
        }
        return layouts_[layout % 32];
    }

    const TempRoot& root() const { return root_; }

private:
    TempRoot root_;
    std::string semaphore_;
    std::vector<std::string> layouts_;
    uint8_t softwareTag_ = 1;
    size_t inputs_ = 0;
};

inline CanEnvironment& canEnvironment()
{
    static CanEnvironment environment;
    return environment;
}

} // namespace fuzz
