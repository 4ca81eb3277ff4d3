/*
 * Looks up an event name in a fixed table to choose its sub-topic, and decides whether an OQS
 * version report is published. The lookup gives a 1-based id that getSubTopic turns back into a
 * table row, which leaves 0 free for an unknown name. The version filter works apart from the
 * table and keeps its state in one process-wide atomic flag.
 */
#include "publishSubscribe/topic_routing.h"

#include "log.h"
#include "read_fryer_conf/config_lines.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

enum SubTopic { None, Transaction, Operation };

struct Route {
    const char* name;
    SubTopic subTopic;
};

// Ids are the table's positions + 1.
constexpr Route lookuptable[] = {
    {"powerOn", None},
    {"daypartinformation", Operation},
    {"productinformation", Operation},
    {"preheatStart", Transaction},
    {"preheatComplete", Transaction},
    {"daypartChange", Transaction},
    {"languageChange", Operation},
    {"passcodeChange", Operation},
    {"passcodeEntered", Operation},
    {"binMisMatchAlert", Operation},
    {"binMisMatchClear", Operation},
    {"error", Operation},
    {"menuUpdated", Operation},
    {"performanceData", Operation},
    {"holdStart", Transaction},
    {"holdStartAux", Transaction},
    {"holdStop", Transaction},
    {"holdStopAux", Transaction},
    {"holdExpired", Transaction},
    {"holdExpiredAux", Transaction},
    {"firmwareUpdated", Operation},
    {"performanceDataInterval", None},
    {"holdingList", None},
    {"panRemoved", None},
    {"panReturned", None},
    {"transfer", Transaction},
    {"commandError", None},
    {"cookstatus", Transaction},
    {"ovenInformation", Operation},
    {"ovenstatus", Operation},
    {"frypotStatus", Transaction},
    {"fryerStatus", Transaction},
    {"filterCycle", Transaction},
    {"disposeFiltration", Transaction},
    {"health", Transaction},
    {"cooking", Operation},
};
constexpr int routeCount = static_cast<int>(sizeof lookuptable / sizeof lookuptable[0]);
// Ids follow the table order, so a row inserted in the middle shifts the ids after it; a changed
// row count stops the build here.
static_assert(routeCount == 36);

std::atomic<uint8_t> isFirstOqsMsg{1};

} // namespace

int keyfromstring(const char* eventName)
{
    for (int index = 0; index < routeCount; ++index) {
        if (std::strcmp(lookuptable[index].name, eventName) == 0)
            return index + 1;
    }
    return 0;
}

int getSubTopic(const char* eventName, char* subTopic, size_t size)
{
    int id = keyfromstring(eventName);
    // Id 2, "daypartinformation", reads row 1 and gives Operation. An unknown name ends like a
    // listed one without a sub-topic, such as "powerOn".
    SubTopic route = id == 0 ? None : lookuptable[id - 1].subTopic;
    if (route == None) {
        LOG_INFO("topic UnDefined for event %s ..........\n", eventName);
        return 0;
    }
    const char* text = route == Transaction ? "transaction" : "operation";
    copyValue(subTopic, size < 50 ? size : 50, text);
    LOG_INFO("subtopic name for event %s is %s", eventName, subTopic);
    return 0;
}

int processOQSSWVersionMessage(const char* text)
{
    if (std::strstr(text, "OQSSWVersion") == nullptr)
        return 1;
    // Texts without OQSSWVersion have already returned, so they do not use up the first pass. The
    // exchange reads and clears in one step, so of two threads arriving together just one counts
    // as first.
    bool first = isFirstOqsMsg.exchange(0) == 1;
    if (first)
        return 1;
    // From the second report on, "NA" found in the text holds it back.
    return std::strstr(text, "NA") == nullptr ? 1 : 0;
}

void resetOqsVersionStateForTests()
{
    isFirstOqsMsg.store(1);
}
