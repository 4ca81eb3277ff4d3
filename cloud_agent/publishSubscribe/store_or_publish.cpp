/*
 * Routes one event text by the current data mode: USE and STREAM store it while the database is
 * enabled, and PULL waits for a connection and publishes.
 */
#include "publishSubscribe/store_or_publish.h"

#include "dataBase/log_db.h"
#include "log.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/event_intake.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/publish_ack.h"

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

void publishAtOnce(const char* text)
{
    int duration = modeDuration.load();
    int waited = 0;
    while (connectionStatus.load() != AWS_CONNECTED && waited < duration) {
        // A stop is no elapsed duration: the mode stays as it is.
        if (!agentSleep(1s))
            return;
        ++waited;
    }
    // The count of one-second pauses decides, not the connection: with a duration of 0 the mode
    // changes at once, even when connected.
    if (waited >= duration) {
        LOG_INFO("[%u]PULL MODE DURATION ELAPSE...SWITCHING TO USE MODE", globalSerialDbusMsg.load());
        modeType.store(USE);
        modeDuration.store(defaultDuration);
        updateDataModesConfigFile(USE, defaultDuration);
        return;
    }
    if (publishStateflag.load() == 0)
        return;
    int kind = TOPIC_EVENT;
    // The word anywhere in the text, in a key or a value, selects the shadow topic.
    if (std::strstr(text, "state") != nullptr) {
        LOG_INFO("[%u]Publishing Shadow message [%s]", globalSerialDbusMsg.load(), text);
        kind = TOPIC_SHADOWUPDATE;
    } else {
        LOG_INFO("[%u]Publishing Event message [%s]", globalSerialDbusMsg.load(), text);
    }
    // 0 also covers a shadow text that publishAck withheld, so only a real failure reaches the
    // disconnect handler.
    if (publishAck(text, kind, nullptr) != 0)
        awsDisconnectHandler();
}

} // namespace

void storeOrPublishMsg(const char* text)
{
    if (text == nullptr)
        return;
    int mode = modeType.load();
    if ((mode == USE || mode == STREAM) && enableDb.load() != 0) {
        storeintodb(text, "NA", StoreTable::AWS_TABLE);
        return;
    }
    // USE or STREAM with the database disabled ends here too, and the text is dropped.
    if (mode == PULL)
        publishAtOnce(text);
}
