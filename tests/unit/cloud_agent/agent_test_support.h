// Shared fixture of the agent's unit tests: a private root for the fixed paths, a sleeper
// that only records, a captured command signal and a fake MQTT client.
#pragma once

#include "dataBase/log_db.h"
#include "dataBase/sqlite_layer.h"
#include "log.h"
#include "mqtt/fake_client.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/event_intake.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/pub_semaphore.h"
#include "publishSubscribe/topic_routing.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace agenttest {

// What the hooks below saw, in call order. The onSleep hook may be empty; when a test sets it, the
// test can change something at the moment the agent would be waiting.
struct Recorder {
    std::vector<long> sleepsMs;
    std::vector<std::string> commands;
    std::function<void(long)> onSleep;
};

// A static local of an inline function is one object for the whole program, so the hooks and every
// test source that includes this header share the same record.
inline Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

// Returns at once instead of waiting, which lets tests check waits of many seconds without
// spending them. The period is stored before onSleep runs, so the hook finds its own sleep as the
// last entry.
inline void recordSleep(std::chrono::milliseconds period)
{
    recorder().sleepsMs.push_back(static_cast<long>(period.count()));
    if (recorder().onSleep)
        recorder().onSleep(static_cast<long>(period.count()));
}

inline int recordCommand(const char* text)
{
    recorder().commands.push_back(text);
    return 0;
}

// A file that is missing reads as an empty string. Binary mode keeps carriage returns, which
// several expected texts depend on.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the parent folders and replaces old content. The stream closes on return, so the code
// under test reads the full text.
inline void writeFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class AgentTest : public ::testing::Test {
protected:
    // The agent keeps its state in globals, so each test must start by resetting them. The root is
    // redirected first, so that the fixed paths lead into the private folder.
    void SetUp() override
    {
        logSetProgram(LogProgram::CloudAgent);
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/agent_unit_XXXXXX";
        root = mkdtemp(pattern);
        setAgentRootForTests(root);
        std::filesystem::create_directories(root + "/opt/pellor/can_app/config");
        std::filesystem::create_directories(root + "/opt/pellor/can_app/db");
        // Also drops an onSleep hook of the test before, whose captures no longer exist.
        recorder() = Recorder{};
        setAgentSleepForTests(recordSleep);
        setCommandSenderForTests(recordCommand);
        // The process id keeps test programs running side by side off each other's semaphore. The
        // unlink clears one left under the same name.
        semaphoreName = "/agent_unit_" + std::to_string(getpid());
        sem_unlink(semaphoreName.c_str());
        setPublishSemaphoreNameForTests(semaphoreName.c_str());
        mqtt::setClient(&client);
        std::memset(deviceConfigContent, 0, sizeof deviceConfigContent);
        std::memset(AWS_IOT_MQTT_CLIENT_ID, 0, sizeof AWS_IOT_MQTT_CLIENT_ID);
        std::memset(modeConfigContent, 0, sizeof modeConfigContent);
        serialNumber.set("");
        brandId.set("BRANVIK");
        networkMode.set("");
        apn[0] = provider[0] = dialNum[0] = '\0';
        modeType = 0;
        modeDuration = 0;
        publishStateflag = 1;
        enableDb = 1;
        connectionStatus = AWS_DISCONNECTED;
        g_ConnectionStatus = STATUS_NOT_SENT;
        threadExit = 0;
        resetIntakeStateForTests();
        resetOqsVersionStateForTests();
        resetPendingEventsForTests();
        setSqlFaultForTests("", SQLITE_OK);
    }

    void TearDown() override
    {
        // The client is a member of this fixture and goes away with it, so the global pointer has
        // to be cleared first.
        mqtt::setClient(nullptr);
        setSqlFaultForTests("", SQLITE_OK);
        resetPendingEventsForTests();
        setAgentSleepForTests(nullptr);
        setCommandSenderForTests(nullptr);
        sem_unlink(semaphoreName.c_str());
        setAgentRootForTests("");
        std::filesystem::remove_all(root);
    }

    std::string path(const char* fixedPath) const { return root + fixedPath; }

    // The events stored in AWS_TABLE, oldest first, taken out of the store.
    std::vector<std::string> takeStoredEvents()
    {
        std::vector<std::string> texts;
        std::vector<char> buffer(112640);
        // The delete is what moves the loop on: each read gives the oldest row, so without it the
        // same row would come back for ever.
        while (readDb(buffer.data(), 112640, StoreTable::AWS_TABLE) > 0) {
            texts.emplace_back(buffer.data());
            deleteFirstRow(StoreTable::AWS_TABLE);
        }
        return texts;
    }

    // Store with its tables, and a publish semaphore with the count 1.
    void openStoreAndSemaphore()
    {
        tableCreate();
        sem_Pub_Ack_Init();
        // Drops sleeps recorded during the set-up, so a test compares just its own.
        recorder().sleepsMs.clear();
    }

    // Topics as they look once serial S1 and brand BRANVIK have been filled in, for tests that do
    // not read a deviceConfig.
    void setTopics()
    {
        std::strcpy(deviceConfigContent[slot::PublishTopic], "pub/S1/BRANVIK/");
        std::strcpy(deviceConfigContent[slot::ShadowTopic], "$aws/things/S1_BRANVIK/shadow/update");
        std::strcpy(deviceConfigContent[slot::JobTopic], "$aws/things/S1_BRANVIK/jobs/");
    }

    std::string root;
    std::string semaphoreName;
    mqtt::FakeClient client;
};

} // namespace agenttest
