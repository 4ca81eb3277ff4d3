// The cloudagent side of the fuzz targets: the fixed paths under the process's temporary
// folder, pauses skipped, a fake broker (new per input, so it keeps nothing), a scripted HTTPS
// service, the command signal counted, and each input starting from the state of a fresh start.
#pragma once

#include "fuzz_support.h"

#include "fake_http.h"

#include "dataBase/log_db.h"
#include "dataBase/sqlite_layer.h"
#include "log.h"
#include "mqtt/fake_client.h"
#include "networkSignal/network_report.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/event_intake.h"
#include "publishSubscribe/jobs_engine.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/provisioning.h"
#include "publishSubscribe/pub_semaphore.h"
#include "publishSubscribe/tester_stats.h"
#include "publishSubscribe/topic_routing.h"
#include "publishSubscribe/update_flags.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore.h>
#include <string>

namespace fuzz {

// A static inside an inline function gives one counter shared by all source files that include
// this header. It holds the commands sent since the last reset().
inline size_t& agentCommands()
{
    static size_t count = 0;
    return count;
}

// The constructor does the costly setup once per process; reset() must run before each input, and
// before the first use of client().
class AgentEnvironment {
public:
    AgentEnvironment()
    {
        logSetProgram(LogProgram::CloudAgent);
        setAgentRootForTests(root_.path());
        // These names are absolute, so they are appended to the root directly, without the slash
        // that TempRoot's operator/ would add.
        for (const char* folder : {"/opt/pellor/can_app/config", "/opt/pellor/can_app/db", updpaths::firmwareFolder,
                                   updpaths::menuUpdatesFolder, updpaths::zepuFolder, updpaths::handOffFolder,
                                   updpaths::certsFolder, updpaths::scriptFolder, updpaths::agentBinFolder,
                                   updpaths::canBinFolder, updpaths::initFolder, "/home/korvex/iotApp/script/"})
            std::filesystem::create_directories(root_.path() + folder);
        setAgentSleepForTests([](std::chrono::milliseconds) {});
        // Nothing is signalled; the handler under test sees 0 as the result and the call shows up
        // in agentCommands().
        setCommandSenderForTests([](const char*) {
            ++agentCommands();
            return 0;
        });
        // The process id keeps fuzz processes running side by side apart. The unlink that follows
        // clears a name left by an earlier process with the same id.
        semaphore_ = "/gateway_fuzz_agent_" + std::to_string(getpid());
        sem_unlink(semaphore_.c_str());
        setPublishSemaphoreNameForTests(semaphore_.c_str());
        sem_Pub_Ack_Init();
        // Opened once and kept: its name goes at once, so no end of the process leaves it.
        sem_unlink(semaphore_.c_str());
        // The transport keeps the address of this member, which reset() overwrites in place, so it
        // is registered only here.
        http::setTransport(&http_);
        // Needs the root and the db folder from above, since the store's file lies below them.
        tableCreate();
        // Setting FUZZ_LOG to any value keeps the log visible; standard error is left alone either
        // way.
        if (std::getenv("FUZZ_LOG") == nullptr) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr)
                std::abort();
        }
    }

    ~AgentEnvironment()
    {
        // The destructor body runs before the members are destroyed, so the client and transport
        // pointers are withdrawn while their objects still exist.
        mqtt::setClient(nullptr);
        http::setTransport(nullptr);
        setAgentSleepForTests(nullptr);
        setCommandSenderForTests(nullptr);
        sem_unlink(semaphore_.c_str());
        setAgentRootForTests("");
    }

    // The start state: connected, topics of the device S1 of BRANVIK, stream mode, store on.
    void reset()
    {
        client_ = std::make_unique<mqtt::FakeClient>();
        // Each input's client is a new object at a new address, so it has to be registered again,
        // unlike http_.
        mqtt::setClient(client_.get());
        http_ = agenttest::FakeHttp{};
        agentCommands() = 0;
        // Clearing the whole table first makes every slot not filled below an empty string and
        // removes what the last input left there.
        std::memset(deviceConfigContent, 0, sizeof deviceConfigContent);
        std::strcpy(deviceConfigContent[slot::PublishTopic], "pub/S1/BRANVIK/");
        std::strcpy(deviceConfigContent[slot::PublishState], "enable");
        std::strcpy(deviceConfigContent[slot::ShadowTopic], "$aws/things/S1_BRANVIK/shadow/update");
        std::strcpy(deviceConfigContent[slot::JobTopic], "$aws/things/S1_BRANVIK/jobs/");
        std::strcpy(deviceConfigContent[slot::OfflineStorage], "ENABLE");
        // The device's identity is spelled out in several places: the topics, this client id,
        // serialNumber and brandId. Change them together, or the input starts from a state in
        // which S1 and BRANVIK do not match.
        std::strcpy(AWS_IOT_MQTT_CLIENT_ID, "S1_BRANVIK");
        std::memset(modeConfigContent, 0, sizeof modeConfigContent);
        serialNumber.set("S1");
        brandId.set("BRANVIK");
        networkMode.set("ETHERNET");
        // A terminator in the first byte is enough to make each of these C strings empty.
        apn[0] = provider[0] = dialNum[0] = '\0';
        modeType = STREAM;
        modeDuration = defaultDuration;
        publishStateflag = 1;
        enableDb = 1;
        connectionStatus = AWS_CONNECTED;
        g_ConnectionStatus = STATUS_NOT_SENT;
        threadExit = 0;
        resetIntakeStateForTests();
        resetOqsVersionStateForTests();
        resetPendingEventsForTests();
        resetJobsEngineForTests();
        resetUpdateFlagsForTests();
        resetMqttSessionForTests();
        resetProvisioningForTests();
        resetNetworkReportForTests();
        resetTesterStatsForTests();
        // Set once more after the module resets, so the input starts connected whatever they do to
        // it.
        connectionStatus = AWS_CONNECTED;
        setSqlFaultForTests("", SQLITE_OK);
        // The store stays small: its file starts anew now and then.
        if (++inputs_ % 256 == 0) {
            // Happens before inputs 256, 512 and so on. tableCreate has to follow the removal, as
            // the new file starts without tables.
            std::remove(agentPath(paths::logDb).c_str());
            tableCreate();
        }
    }

    // fixedPath must begin with a slash, because none is inserted.
    std::string path(const char* fixedPath) const { return root_.path() + fixedPath; }
    // The reference is good only until the next reset(), which replaces the client; the one from
    // http() stays valid.
    mqtt::FakeClient& client() { return *client_; }
    agenttest::FakeHttp& http() { return http_; }

private:
    // Declared first and so destroyed last: the folder is removed after the other members are
    // gone.
    TempRoot root_;
    std::string semaphore_;
    std::unique_ptr<mqtt::FakeClient> client_;
    agenttest::FakeHttp http_;
    size_t inputs_ = 0;
};

inline AgentEnvironment& agentEnvironment()
{
    // Built on the first call, so a target pays for the setup once, and destroyed at a normal
    // exit.
    static AgentEnvironment environment;
    return environment;
}

} // namespace fuzz
