// canbridge: the fryer's CAN program. Brings the gateway's fryer side up in a fixed order,
// starts its threads, asks the boards for what the fryer model needs, then only waits.
#include "can_link/can_frame_queue.h"
#include "can_link/can_socket.h"
#include "can_link/can_threads.h"
#include "config/fryer_config.h"
#include "dispatch/can_dispatch.h"
#include "dbus/dbus_link.h"
#include "events/cloud_events.h"
#include "log.h"
#include "main/can_interface.h"
#include "run_tool.h"
#include "main/signals.h"
#include "main/startup_files.h"
#include "main/supervision.h"
#include "model/sw_versions.h"
#include "model/vat_status.h"
#include "process_exit.h"
#include "requests/can_requests.h"
#include "services/gateway_info.h"
#include "services/tester.h"
#include "services/timer.h"
#include "services/wifi.h"
#include "stores/counter_store.h"
#include "stores/error_check.h"
#include "stores/error_mirror.h"
#include "stores/error_store.h"
#include "stores/upgrade_store.h"
#include "wdt.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// The send, receive and timer threads get the address of this variable, so it must outlive them.
// It holds -1 until bringUpCanLink has opened the socket.
std::atomic<int> sharedCanSocket{-1};

// Repeats a start-up step every second until it succeeds, or until a restart is requested.
template <typename Step>
void repeatEverySecond(Step step)
{
    // The step runs at least once even when a restart is already requested, because the request is
    // looked at only after a failure.
    while (!step() && !isRestartRequested())
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void openStores()
{
    // The error checks send the cleared events and read the vats' READY flags.
    setErrorCheckSink({senderrorclearpacket, getVatReadyFlag, clearVatReadyFlag});
    // Each database is created before it is vacuumed, so a first run with no files works the same
    // way.
    canlog_db_and_table_create();
    vacuumCanDb();
    upgradeSemaphoreAndDBInit();
    runUpgradeDbVacuum();
    errorDbAndTableCreate();
}

// The link goes down first because the bit rate cannot be changed while it is up. The socket is
// opened and published before configureCanInterface starts the interface again.
void bringUpCanLink()
{
    runCanLinkCommand({"ip", "link", "set", "can0", "down"});
    int fd = can_init("can0");
    if (fd < 0) {
        LOG_ERROR("can init fail");
        processExit(-1);
    }
    currentCanSocket.store(fd);
    sharedCanSocket.store(fd);
    LOG_INFO("CAN bitrate : %d", canBitRate);
    configureCanInterface();
}

} // namespace

int main()
{
    logSetProgram(LogProgram::CanBridge);
    ensureToolSearchPath();
    // Before any thread exists, so every thread inherits the mask and one thread takes them.
    blockStopSignals();

    retireBoardTimeService();
    LOG_INFO(" Read Config data from fryer.conf");
    readConfig();

    // The lock must exist before the wifi thread, which is started on the next line.
    initializeWifiThreadLock();
    std::thread wifiThread(setup_wifi_connection);

    uint8_t vatId = read_vat_id();
    // Only id 0 is the master. read_vat_id returns 7 when it can neither open nor create its file,
    // so that case ends here too, logged as 8.
    if (vatId != 0) {
        LOG_ERROR("ZEPU should be run only on master : %d", vatId + 1);
        processExit(0);
    }

    std::thread(WatchdogTask, "canbridge").detach();
    // A stop signal that arrives between the blocking above and this point stays pending, and the
    // new thread picks it up.
    startSignalThread();
    LOG_INFO("pid: %d \n", static_cast<int>(getpid()));

    resetRepeatFlagsOnLoad.store(1);
    // The check deletes its marker file, so the answer is kept here for the decision after the
    // stores are open.
    bool selfRestart = checkSelfRestartFile() == 1;

    // Zero means failure here, unlike the socket and tool calls, where a negative value does.
    if (initmqueue() == 0) {
        LOG_ERROR(" message que init fail ");
        processExit(-1);
    }
    LOG_INFO(" message que init success ");
    can_client_message_queue_init();

    // Has to precede the write of file_transfer_state below, which needs the upgrade store.
    openStores();
    if (selfRestart) {
        LOG_INFO("AUTO REBOOT HAPPENED...........");
    } else {
        LOG_INFO("BATTERY RESTARTED.......... trigger alarm for non-vat specific error clear");
        armRebootErrorCheck();
    }

    // Leftover files go before the timer thread starts, so its notification round cannot announce
    // them. The stored transfer state is reset for the same reason: no transfer survives a
    // restart.
    emptyUpdateFolders();
    updateUpgradeColumn("file_transfer_state", "0");

    bringUpCanLink();
    setDispatchSinks({[] { setVettorRequest(1); }, [] { setTpmRequestPending(1); }});

    // The threads must be running before the requests below, since the answers to those arrive
    // through the receive thread.
    std::thread sendThread(thcansend, &sharedCanSocket);
    std::thread receiveThread(thcanreceive, &sharedCanSocket);
    startMqueueReceiveThread();

    // Both connections are set up before the listener thread that works with D-Bus starts.
    dbusReceiveConnectionInit();
    dbusSendConnectionInit();
    std::thread dbusThread(dbusListenerThread);

    copyZoneTable();

    sendhealthpacket();
    const uint8_t noVersion[3] = {0, 0, 0};
    sendBoardSwVersionToCloud(0, 6, noVersion);
    setTpmRequestPending(1);
    setRunTimeRequestPending(1);

    std::thread timerThread(timeHandlerFunc, &sharedCanSocket);

    LOG_INFO("Read Menu");
    requestMenuInfo();
    sendNetworkStatusRequestToCloud();

    LOG_INFO("Read UI,SIB,VIB Software Vesrion");
    sendSuiSoftwareVersion();

    // The first request starts the answers coming, the second step waits until every UI has a
    // non-zero vat type, and the request is then repeated. After a restart request each remaining
    // step is still tried once but no longer waited for.
    repeatEverySecond(requestSystemCfgInfo);
    repeatEverySecond(validSystemCfgInfo);
    repeatEverySecond(requestSystemCfgInfo);
    repeatEverySecond(requestOqsFilterSettingsUi1);
    repeatEverySecond(requestIobVersion);

    requestSwVersion();

    LOG_INFO("Read FIB Software Vesrion");
    requestFibSoftwareVersion();
    requestAllTpmStatus();

    LOG_INFO("Check the pending file availability");
    // Set only after the start-up queries above, so other threads can tell that this sequence has
    // been gone through.
    startupComplete.store(1);
    sendNetworkStatusRequestToCloud();

    // From here the main thread does nothing but wait; the lines after the joins run only when all
    // five threads have returned.
    sendThread.join();
    receiveThread.join();
    timerThread.join();
    dbusThread.join();
    wifiThread.join();

    destroyWifiThreadLock();
    installQueueCleanupOnSignal();
    return 0;
}
