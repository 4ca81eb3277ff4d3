// cloudagent: the gateway's cloud agent. Start-up runs in a fixed order on this thread,
// then the seven threads work and this thread waits for the six workers.
#include "curl_filedownload/http_transport.h"
#include "dataBase/log_db.h"
#include "log.h"
#include "mqtt/paho_client.h"
#include "process_exit.h"
#include "publishSubscribe/allocator_limits.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/dbus_intake.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/device_token.h"
#include "publishSubscribe/jobs_engine.h"
#include "publishSubscribe/modem.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/provisioning.h"
#include "publishSubscribe/pub_semaphore.h"
#include "publishSubscribe/startup_files.h"
#include "publishSubscribe/stop_signal.h"
#include "read_fryer_conf/fryer_conf_reader.h"
#include "run_tool.h"
#include "wdt.h"

#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <pthread.h>

namespace {

using ThreadBody = void (*)();

// pthread_create wants a void*(void*) entry, so the parameterless body travels as the argument and
// is cast back here; POSIX lets a function pointer pass through void*.
void* runBody(void* body)
{
    reinterpret_cast<ThreadBody>(body)();
    return nullptr;
}

void* runWatchdog(void*)
{
    WatchdogTask("cloudagent");
}

pthread_t startThread(void* (*entry)(void*), void* argument)
{
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, entry, argument);
    // pthread_create returns its error number instead of setting errno. The process ends here, as
    // there would be no valid handle to return.
    if (error != 0) {
        LOG_ERROR("error number:%d", error);
        processExit(1);
    }
    return thread;
}

pthread_t startWorker(ThreadBody body)
{
    return startThread(runBody, reinterpret_cast<void*>(body));
}

void openStore()
{
    recoverDamagedStore();
    tableCreate();
    runVacuum();
    removeOlderRecords();
}

} // namespace

int main()
{
    limitAllocatorGrowth();
    logSetProgram(LogProgram::CloudAgent);
    ensureToolSearchPath();
    // Comes before the other threads because a new thread inherits the signal mask of its creator;
    // one started earlier would still take the signal.
    if (!blockStopSignal() || !startStopSignalThread()) {
        LOG_ERROR("error number:%d", 1);
        processExit(1);
    }

    setLocalVersion();
    LOG_INFO("[[ IOT Agent VERSION= %s ]]", iotVersion);
    versioning(paths::versionNo);
    prepareFolders();
    checkZepuJobStatusFile();
    checkBackwardCompConfigFiles();
    readFryerConf();
    addDataToDeviceConf();
    setBrandId();
    openStore();
    sem_Pub_Ack_Init();
    // Done while no worker runs, since the global libcurl initialisation is not thread-safe in
    // every build.
    curl_global_init(CURL_GLOBAL_ALL);
    std::unique_ptr<http::Transport> transport = http::makeCurlTransport();
    // Only the raw pointer is handed over; the object stays owned by main, which outlives the
    // joined workers.
    http::setTransport(transport.get());
    http::setStopCheck(agentStopRequested);
    std::unique_ptr<mqtt::Client> mqttClient = mqtt::makePahoClient(); // before any other thread
    mqtt::setClient(mqttClient.get());
    readDeviceConfig();
    readModeConfig();
    applyModeConfig();
    applyPublishAndStorageSwitches();

    int rxResult = dbusRxConnection();
    if (rxResult != 0) {
        LOG_ERROR("error number:%d", rxResult);
        processExit(1);
    }
    LOG_INFO("dbusRxConnection was created");
    if (dbusTxConnection("org.korvex.canbridge") != 0) {
        LOG_ERROR("D-Bus Tx connection error!");
        processExit(1);
    }
    LOG_INFO("dbusTxConnection was created");
    // Registered before the modem is touched, so a failure during the set-up below can be
    // reported.
    setModemFailureSink(reportModemFailure);

    // Runs to its end before the first worker starts, so on a cellular gateway the pauses of the
    // PPP start delay the whole start-up.
    if (std::strcmp(deviceConfigContent[slot::NetworkType], "CELLULAR") == 0) {
        connect4GModem();
        getCellularModemData();
        sendToPellorModemData("");
    }

    pthread_t dbustodb = startWorker(storeMessageIntoDb);
    LOG_INFO("StoreMessageIntoDb thread was created");
    // Finished before publishMessage and the later workers start, so they do not run while
    // deviceToken is being filled.
    getDeviceToken(deviceConfigContent[slot::DeviceId], deviceToken);
    zepuRestarted.store(1);
    pthread_t readDB = startWorker(publishMessage);
    LOG_INFO("publishMessage thread was created");
    pthread_t yieldMsg = startWorker(yieldMessage);
    LOG_INFO("yieldMessage thread was created");
    pthread_t subscribeMsg = startWorker(subscribeMessage);
    LOG_INFO("subscribeMessage thread was created");
    pthread_t networkMsg = startWorker(networkMessage);
    LOG_INFO("networkMessage thread was created");
    pthread_t chkJobMsg = startWorker(CheckJobsMessage);
    // The handle is dropped: this thread is not waited for, and the process exit ends it.
    startThread(runWatchdog, nullptr);

    // The order of the joins does not matter, as all six must end before the clean-up.
    for (pthread_t thread : {dbustodb, readDB, yieldMsg, chkJobMsg, subscribeMsg, networkMsg})
        pthread_join(thread, nullptr);

    // Follows the joins because a worker could still be inside a transfer; the disconnect waits
    // for the same reason, as workers may still publish.
    curl_global_cleanup();
    awsDisconnectHandler();
    LOG_INFO("IOT agent end");
    std::fflush(stdout);
    processExit(0);
}
