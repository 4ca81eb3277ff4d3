/*
 * Keeps the gateway's MQTT link to the cloud broker up and shares its state between three loops
 * that run until threadExit is set. The supervisor loop checks the network, asks the provisioning
 * service for a response code and, on DR4004, connects, subscribes and calls publishDBData. The
 * yield loop drives the client so that shadow and job messages reach their handlers, and it
 * notices a dead link. The report loop publishes network data about once a minute. They meet in
 * connectionStatus: a loop that finds the link broken calls awsDisconnectHandler, and a later
 * supervisor pass connects again.
 */
#include "publishSubscribe/mqtt_session.h"

#include "clock.h"
#include "decimal.h"
#include "log.h"
#include "netw_Monitor/online_check.h"
#include "networkSignal/network_report.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/drain.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/jobs_engine.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/modem.h"
#include "publishSubscribe/provisioning.h"
#include "publishSubscribe/publish_ack.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

// Besides connected and disconnected this can hold MISSING_CERTIFICATE after a failed TLS read
// during a connect, so code that needs a live link compares with AWS_CONNECTED rather than testing
// for "not disconnected".
std::atomic<int> connectionStatus{AWS_DISCONNECTED};
std::atomic<uint8_t> isHLConnected{0};
std::atomic<uint8_t> isPingAlive{0};
std::atomic<int> disconnWaitTime{0};

namespace {

constexpr auto quickFailureWindow = 10s;
constexpr auto firstQuickFailurePause = 5s;
constexpr auto lastQuickFailurePause = 300s;

// Held while the status changes together with the closing of the client. It is not recursive, so
// nothing called under it, sendIotStatus included, may lead back to awsDisconnectHandler.
std::mutex mutex_awsConnection;
// Counts the connects, so a yield that saw an old connection die cannot close a newer one.
std::atomic<uint32_t> connectionCount{0};
int lastConnectError = 0; // supervisor thread only
// readRQSEndpoint gives a base URL for region 2 and an empty text for other values.
constexpr int provisioningRegion = 2;
constexpr size_t shadowPartSize = 1024;

bool deviceIdConfigured()
{
    // An empty slot and the literal notConfigured both count as having no id.
    const char* deviceId = deviceConfigContent[slot::DeviceId];
    return deviceId[0] != '\0' && std::strcmp(deviceId, "notConfigured") != 0;
}

void pause(std::chrono::milliseconds period)
{
    agentSleep(gwclock::scaled(period));
}

// Runs on a connect made while zepuRestarted is set and clears that flag at the end, so the
// reports are not repeated on the next connect, even when the network report was skipped or its
// publish failed.
void firstConnectReports()
{
    if (zepuJobStatusFile.load() != 0) {
        LOG_INFO("send zepu job status to cloud");
        sendZepuJobStatus();
    }
    char report[networkReportSize] = {};
    // Like the report thread, nothing is reported for a gateway without a serial number.
    if (deviceIdConfigured() && getNetwork(report, networkMode.get().c_str()) == 1) {
        LOG_INFO("get Network--> jsonPublishData : %s\n", report);
        if (publishAck(report, TOPIC_SHADOWUPDATE, nullptr) != 0)
            awsDisconnectHandler();
    }
    zepuRestarted.store(0);
}

// A connection that fails within moments, pass after pass (a row that cannot go out, a broker
// that drops us at once), is retried after a growing pause instead of at once.
void holdOffAfterQuickFailure(SupervisorState& state, std::chrono::steady_clock::time_point connectedAt,
                              int result, int rowsSent)
{
    // Rows that got through show a working link, so the next quick failure starts again at 5 s. A
    // connection that sent nothing leaves the pause as it was, however long it lasted.
    if (rowsSent > 0)
        state.quickFailurePause = 0s;
    // The window is measured, not waited: the clock seam does not shorten it.
    if (result == 0 || rowsSent > 0 || gwclock::now() - connectedAt >= quickFailureWindow)
        return;
    std::chrono::milliseconds next = state.quickFailurePause * 2;
    if (state.quickFailurePause == 0s)
        next = firstQuickFailurePause;
    // Doubling from 5 s gives pauses of 5, 10, 20, 40, 80 and 160 s; the next would be 320 and is
    // held at 300.
    state.quickFailurePause = std::min(next, std::chrono::milliseconds(lastQuickFailurePause));
    LOG_WARN("connection failed right after connecting; next attempt in %lld s",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(state.quickFailurePause).count()));
    pause(state.quickFailurePause);
}

void connectAndServe(SupervisorState& state)
{
    // Done anew for each attempt, because the provisioning exchange earlier in the same pass may
    // have just saved a new endpoint and certificates.
    initAwsParam(state.params);
    if (initAwsConnection(state.params) == 0) {
        pause(60s);
        return;
    }
    auto connectedAt = gwclock::now();
    isHLConnected.store(1);
    LOG_INFO("connectionStatus %d", connectionStatus.load());
    sendIotStatus(connectionStatus.load());
    {
        // The lock has to end with this block, as awsDisconnectHandler, called further down, takes
        // the same mutex.
        std::lock_guard<std::mutex> lock(mutex_awsConnection);
        connectionStatus.store(AWS_CONNECTED);
    }
    LOG_INFO("IOT agent connected to cloud");
    if (zepuRestarted.load() != 0)
        firstConnectReports();
    pubGetJobStatus();
    int rowsSent = 0;
    int result = publishDBData(&rowsSent);
    if (result != 0)
        awsDisconnectHandler();
    holdOffAfterQuickFailure(state, connectedAt, result, rowsSent);
}

void networkUsable(SupervisorState& state)
{
    isPingAlive.store(1);
    // A reply without a responseCode leaves this buffer untouched, so the code of an earlier pass
    // would be acted on again if it were not emptied here. During a hold-off no request is made,
    // the empty text matches no code, and the pass ends in the 300 s wait.
    rxResponseCode[0] = '\0';
    if (!state.holdOff) {
        sendIotStatus(INTERNET_CONNECTED);
        certificateHandler(provisioningRegion);
        LOG_INFO("response code %s", rxResponseCode);
    }
    LOG_INFO("response code %s", rxResponseCode);
    if (std::strcmp(rxResponseCode, "DR4004") == 0) {
        connectAndServe(state);
    } else if (std::strcmp(rxResponseCode, "CRS5003") == 0) {
        sendIotStatus(PROVISIONING_ON_HOLD);
        // Later passes skip the provisioning request and wait 300 s each. Six waits make 1800 s,
        // still short of 1801, so the hold-off ends after the sixth or the seventh, depending on
        // how long the pre-checks take.
        state.holdOffStart = gwclock::now();
        state.holdOff = true;
    } else if (std::strcmp(rxResponseCode, "DR2000") == 0) {
        agentSleep(5s);
    } else {
        pause(300s);
    }
    // Whole seconds elapsed must exceed 1800.
    if (state.holdOff && gwclock::now() - state.holdOffStart >= gwclock::scaled(1801s))
        state.holdOff = false;
}

void networkMissing(SupervisorState& state)
{
    isPingAlive.store(0);
    // A modem failure stays the reported status; the more general loss of internet would hide it.
    if (g_ConnectionStatus.load() != MODEM_FAILURE)
        sendIotStatus(INTERNET_DISCONNECTED);
    LOG_INFO("No Network available - retry");
    ++state.failedPreChecks;
    // With 30 s between failed passes, the fifth failure comes after about two minutes plus the
    // time of the checks. Only this branch sets the count back to 0; a pass that finds the network
    // up does not.
    if (std::strcmp(deviceConfigContent[slot::NetworkType], "CELLULAR") == 0 && state.failedPreChecks == 5) {
        LOG_INFO("Reconnect Cellular Modem");
        char reply[1024] = {};
        sendATCommand("AT+CFUN=1,1", reply, sizeof reply);
        // The prefix takes 11 of the 1023 characters kept, which leaves 1012 for the modem's
        // reply.
        std::string output = (std::string("REBOOT_LOG=") + reply).substr(0, 1023);
        LOG_INFO("AT+CFUN=1,1 stModOutput %s", output.c_str());
        pause(30s);
        connect4GModem();
        getCellularModemData();
        state.failedPreChecks = 0;
    }
    pause(30s);
}

} // namespace

void awsDisconnectHandler()
{
    // Checking the status under the lock lets just one of two threads that see the same failure
    // close the client here. The second finds AWS_DISCONNECTED and skips that part, but still
    // clears isHLConnected and reports the status.
    std::lock_guard<std::mutex> lock(mutex_awsConnection);
    if (connectionStatus.load() != AWS_DISCONNECTED) {
        connectionStatus.store(AWS_DISCONNECTED);
        if (mqtt::Client* client = mqtt::client())
            client->disconnect();
        LOG_ERROR("AWS DisConnected");
    }
    isHLConnected.store(0);
    LOG_INFO("AWS DISCONNECTED");
    sendIotStatus(connectionStatus.load());
}

uint8_t getConnectionStatus()
{
    return static_cast<uint8_t>(connectionStatus.load());
}

void initAwsParam(mqtt::ConnectParams& params)
{
    // Refreshes AWS_IOT_MQTT_HOST before it is copied below. When the endpoint file cannot be
    // opened, the host read earlier stays in use.
    readAWSEndPoint();
    params.host = AWS_IOT_MQTT_HOST;
    params.port = 8883;
    params.rootCaPath = agentPath(provpaths::rootCa);
    params.certificatePath = agentPath(provpaths::certificate);
    params.privateKeyPath = agentPath(provpaths::privateKey);
    params.packetTimeoutMs = 2000;
    params.commandTimeoutMs = 20000;
    params.tlsHandshakeTimeoutMs = 5000;
    params.verifyServerName = true;
    params.clientId = AWS_IOT_MQTT_CLIENT_ID;
    params.keepAliveSeconds = 60;
    // With a clean session the broker remembers no subscriptions from the last connection, which
    // is why initAwsConnection subscribes again after every connect.
    params.cleanSession = true;
    LOG_INFO("Client-id: %s", AWS_IOT_MQTT_CLIENT_ID);
    LOG_INFO("Host name:%s", AWS_IOT_MQTT_HOST);
    LOG_INFO("AWS IoT Version %d.%d.%d-%s\n", 3, 0, 1, "");
}

int initAwsConnection(const mqtt::ConnectParams& params)
{
    mqtt::Client* client = mqtt::client();
    if (client == nullptr)
        return 0;
    int rc = client->init(params);
    LOG_INFO("MQTT Init started");
    if (rc != mqtt::SUCCESS) {
        LOG_INFO("aws_iot_mqtt_init error : %d ", rc);
        return 0;
    }
    rc = client->connect(params);
    if (rc != mqtt::SUCCESS) {
        LOG_INFO("aws_iot_mqtt_connect error : %d ", rc);
        if (rc == mqtt::NETWORK_SSL_READ_ERROR) {
            LOG_INFO("NETWORK_SSL_READ_ERROR occured. Changing connectionStatus to Missing Certificate");
            std::lock_guard<std::mutex> lock(mutex_awsConnection);
            // This value stays until a later connect succeeds or awsDisconnectHandler sets the
            // status back.
            connectionStatus.store(MISSING_CERTIFICATE);
            LOG_INFO("connectionStatus %d", connectionStatus.load());
            sendIotStatus(MISSING_CERTIFICATE);
        }
        // A broker that refuses with the same code pass after pass gets one line at error level.
        // The remembered code survives a successful connect.
        if (rc != lastConnectError) {
            LOG_ERROR("aws_iot_mqtt_connect error : %d ", rc);
            lastConnectError = rc;
        }
        return 0;
    }
    LOG_INFO("MQTT Connected started");
    // Counted before the status changes, so a yield loop that reads the new AWS_CONNECTED and then
    // the count finds the number of this connection and not of the one before.
    connectionCount.fetch_add(1);
    connectionStatus.store(AWS_CONNECTED);
    // The wildcard covers all topics below the job topic. The topic may have at most 254
    // characters, or the cut at 255 would remove the # itself.
    std::string jobsFilter = (std::string(deviceConfigContent[slot::JobTopic]) + "#").substr(0, 255);
    LOG_INFO("jobs topic framed : [%s]", jobsFilter.c_str());
    // From here on the status already says connected and the yield loop may be using the client,
    // so a failure has to go through awsDisconnectHandler; a bare return would leave that loop on
    // a link the supervisor has given up.
    if (publish_DB_jobs() != 0) {
        LOG_INFO("ERROR return publish_DB_jobs");
        awsDisconnectHandler();
        return 0;
    }
    LOG_INFO("Subscribe topic:%s", deviceConfigContent[slot::ShadowTopic]);
    LOG_INFO("jobs topic:%s", jobsFilter.c_str());
    rc = client->subscribe(deviceConfigContent[slot::ShadowTopic], mqtt::Qos::AtLeastOnce, shadowCallbackHandler);
    if (rc == mqtt::SUCCESS)
        rc = client->subscribe(jobsFilter, mqtt::Qos::AtLeastOnce, jobsCallBackHandler);
    if (rc != mqtt::SUCCESS) {
        LOG_INFO("aws_iot_subscribe error : %d ", rc);
        awsDisconnectHandler();
        return 0;
    }
    LOG_INFO("subscribe completed.");
    return 1;
}

void shadowCallbackHandler(std::string_view topic, std::string_view payload)
{
    LOG_INFO("%.*s\t%.*s\n", static_cast<int>(topic.size()), topic.data(), static_cast<int>(payload.size()),
             payload.data());
    // The payload is a view with no promise of a terminating zero, while the JSON readers take C
    // strings.
    std::string text(payload);
    char state[shadowPartSize] = {};
    if (getJsonObjectValue(text.c_str(), "state", state, sizeof state) != 1)
        return;
    char desired[shadowPartSize] = {};
    if (getJsonObjectValue(state, "desired", desired, sizeof desired) != 1) {
        LOG_INFO("No desired state");
        return;
    }
    int waitTime = 0;
    uint8_t connected = 0;
    // connected is looked at only when connectTimeOut is present too, and then the mode is not
    // read at all. A connectTimeOut without connected is stored and the mode is still handled.
    bool hasWaitTime = getJsonIntValue(desired, "connectTimeOut", &waitTime) == 1;
    if (hasWaitTime)
        disconnWaitTime.store(waitTime);
    if (hasWaitTime && getJsonBoolValue(desired, "connected", &connected) == 1) {
        LOG_INFO("disconnWaitTime:%d", waitTime);
        if (connected == 0) {
            mqtt::Client* client = mqtt::client();
            int rc = client != nullptr ? client->disconnect() : mqtt::NETWORK_DISCONNECTED_ERROR;
            if (rc != mqtt::SUCCESS)
                LOG_ERROR("Error(%d) disconnecting", rc);
            else
                awsDisconnectHandler();
        }
        return;
    }
    char mode[4] = {};
    if (getJsonObjectValue(desired, "mode", mode, sizeof mode) != 1)
        return;
    LOG_INFO("Received MODE TYPE : [%s]", mode);
    modeType.store(decimalInt(mode));
    char duration[16] = {};
    bool hasDuration = getJsonObjectValue(desired, "duration", duration, sizeof duration) == 1;
    if (hasDuration)
        LOG_INFO("Frequency of mode : [%s]", duration);
    // A mode that comes without a duration is stored with 0 instead of keeping the duration of the
    // mode before it.
    modeDuration.store(hasDuration ? decimalInt(duration) : 0); // 15 digits may pass int
    updateDataModesConfigFile(modeType.load(), modeDuration.load());
}

void supervisorPass(SupervisorState& state)
{
    int online = preCheckBeforeConnect(provisioningRegion);
    if (agentStopRequested())
        return; // a pre-check cut short by the stop request says nothing about the network
    if (online == 1)
        networkUsable(state);
    else
        networkMissing(state);
}

void publishMessage()
{
    // Lives outside the loop because the hold-off, the count of failed pre-checks and the growing
    // pause carry over from pass to pass.
    SupervisorState state;
    while (threadExit.load() == 0)
        supervisorPass(state);
}

void yieldMessage()
{
    while (threadExit.load() == 0) {
        mqtt::Client* client = mqtt::client();
        if (connectionStatus.load() == AWS_CONNECTED && client != nullptr) {
            // If the supervisor reconnects during the yield, the count moves from, say, 3 to 4,
            // and an error that belongs to link 3 is dropped.
            uint32_t connection = connectionCount.load();
            // A link that died while nothing was sent shows here first: the supervisor then
            // reconnects as after a failed publish.
            if (client->yield(100) == mqtt::NETWORK_DISCONNECTED_ERROR && connectionCount.load() == connection
                && connectionStatus.load() == AWS_CONNECTED)
                awsDisconnectHandler();
        }
        agentSleep(1s);
    }
}

void networkMessage()
{
    uint8_t ticks = 0;
    while (threadExit.load() == 0) {
        if (!deviceIdConfigured()) {
            LOG_WARN("publish disabled or serial number not configured");
            agentSleep(5s);
            continue;
        }
        // The first report comes after 60 ticks, not at the start. If the link is down at that
        // moment the report is left out and the count starts over, so the next try is a minute
        // later.
        if (ticks >= 60) {
            if (connectionStatus.load() == AWS_CONNECTED) {
                char report[networkReportSize] = {};
                if (getNetwork(report, networkMode.get().c_str()) == 1
                    && publishAck(report, TOPIC_SHADOWUPDATE, nullptr) != 0)
                    awsDisconnectHandler();
            }
            ticks = 0;
        }
        // The 60 one-second ticks make the report's minute; the clock seam shortens it in tests.
        agentSleep(gwclock::scaled(1s));
        ++ticks;
    }
}

void resetMqttSessionForTests()
{
    lastConnectError = 0;
    isHLConnected.store(0);
    isPingAlive.store(0);
    disconnWaitTime.store(0);
}
