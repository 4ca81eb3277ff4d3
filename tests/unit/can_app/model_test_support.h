// Shared fixture of the fryer-model tests: fresh module state, captured event texts, a fixed
// epoch, a fryer.conf written for the test, and a working folder of its own (model handlers
// reach canlog.db, which lies in the working folder).
#pragma once

#include "can_link/can_socket.h"
#include "config/fryer_config.h"
#include "events/event_sink.h"
#include "model/fryer_status.h"
#include "model/vat_status.h"
#include "store_test_support.h"
#include "stores/error_check.h"
#include "stores/error_mirror.h"
#include "stores/error_store.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace modeltest {

inline constexpr long kEpoch = 1700000000;

inline struct can_frame frame(canid_t id, std::initializer_list<uint8_t> bytes)
{
    struct can_frame f {};
    f.can_id = id;
    f.can_dlc = static_cast<uint8_t>(bytes.size());
    int i = 0;
    for (uint8_t b : bytes) {
        f.data[i++] = b;
    }
    return f;
}

// True when the text is one whole JSON value.
inline bool isJson(const std::string& text)
{
    json_tokener* tokener = json_tokener_new();
    json_object* object = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
    const bool whole = object != nullptr && json_tokener_get_error(tokener) == json_tokener_success &&
                       json_tokener_get_parse_end(tokener) == text.size();
    json_object_put(object);
    json_tokener_free(tokener);
    return whole;
}

class ModelTest : public ::testing::Test {
protected:
    storetest::WorkingDirectory directory;
    std::vector<std::string> sent;
    std::string confPath;
    std::string errorDbPath; // raised errors land here, never in the board's error.db

    void SetUp() override
    {
        ASSERT_TRUE(directory.ready());
        resetFryerConfigForTests();
        resetVatStatusForTests();
        resetFryerStatusForTests();
        setCanCommLost(1);
        setEventSinkForTests([this](const std::string& text) { sent.push_back(text); });
        setEventClockForTests([] { return kEpoch; });
        char name[] = "/tmp/fryer_conf_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        confPath = name;
        errorDbPath = confPath + ".error.db";
        setErrorDbPathForTests(errorDbPath);
        resetErrorMirrorForTests();
    }

    void TearDown() override
    {
        setEventSinkForTests({});
        setEventClockForTests({});
        std::remove(confPath.c_str());
        cancelErrorChecksForTests();
        setErrorDbPathForTests({});
        std::remove(errorDbPath.c_str());
        resetErrorMirrorForTests();
        resetFryerConfigForTests();
        resetVatStatusForTests();
        resetFryerStatusForTests();
    }

    void readConf(const std::string& content)
    {
        std::ofstream(confPath, std::ios::binary) << content;
        readConfigFile(confPath.c_str());
    }

    // A fryer with the given vat types (1 full, 2 split) per UI, layout assigned as by UI_CONFIG.
    void setUpFryer(std::initializer_list<int> types)
    {
        readConf("SERIAL_NUMBER=SN42\nSTOREID=77\nNUMBER_OF_UI=" + std::to_string(types.size()) + "\n");
        int ui = 0;
        for (int type : types) {
            updateFryerOilTypeInfo(frame(static_cast<canid_t>(0x001 + ui), {uint8_t(type == 2 ? 1 : 0), 0, 0, 0, 0}),
                                   2 * ui);
            ++ui;
        }
        sent.clear();
    }

    std::string takeOne()
    {
        EXPECT_EQ(sent.size(), 1U);
        std::string text = sent.empty() ? std::string() : sent.front();
        sent.clear();
        return text;
    }
};

} // namespace modeltest
