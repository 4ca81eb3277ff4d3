/*
 * Empties the offline store towards the cloud while the connection lasts. Each pass of
 * publishDBData first retries pending events, then, if publishStateflag is set, replays the job
 * statuses, sends one error-clear row and does the work of the current mode. Rows are read from
 * the front of a table and deleted only after they were published or handed on, so a failure keeps
 * the order and the row is sent again later. A failed job status or streamed event ends the drain
 * with its code.
 */
#include "publishSubscribe/drain.h"

#include "dataBase/log_db.h"
#include "log.h"
#include "mqtt/mqtt_client.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/batch_upload.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/data_modes.h"
#include "publishSubscribe/job_status.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/publish_ack.h"
#include "publishSubscribe/uploads.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int jobRowSize = 40960;
constexpr int errorClearRowSize = 5000;
constexpr int eventRowSize = 112640;
constexpr int vacuumEveryRows = 100;

// The drain never skips a row; the one that failed is named each time it holds the rest back.
void reportBlockedRow(const char* table, size_t rowLength, int code)
{
    LOG_ERROR("stuck row in %s: %zu characters not published (rc %d); it holds back the rows behind it", table,
              rowLength, code);
}

void dropFirstRow(StoreTable table)
{
    deleteFirstRow(table);
    runVacuum();
}

// Publishes every stored job status on its topic and on the topic without its first
// character; a failure leaves the row for the next replay.
int replayJobStatuses(bool logSecondFailure, bool* keptUnread = nullptr)
{
    std::vector<char> row(jobRowSize);
    // The count is taken once, so rows stored during the replay wait for the next call and the
    // loop ends even while new ones arrive.
    for (int remaining = Get_Rec_Cnt(StoreTable::FT_JSON_TABLE); remaining > 0; --remaining) {
        std::memset(row.data(), 0, row.size());
        int textLength = readDb(row.data(), jobRowSize, StoreTable::FT_JSON_TABLE);
        if (textLength < 0) {
            // Unread is not empty: the row stays for the next pass.
            LOG_ERROR("job status row could not be read; kept for the next pass");
            // The 0 returned here lets the drain loop go on; this flag is how publish_DB_jobs
            // tells a kept row from an emptied table.
            if (keptUnread != nullptr)
                *keptUnread = true;
            return 0;
        }
        std::string topic(dbColumn2Data, static_cast<size_t>(dbColumn2Len));
        if (textLength > 0 && !topic.empty()) {
            LOG_INFO("Offline FT Data Read [%s]", row.data());
            int code = publishAck(row.data(), TOPIC_JOBS, topic.c_str());
            if (code == 0) {
                // If this second publication fails, the row stays and the next replay sends it on
                // both topics again, so the first topic can get a status twice.
                code = publishAck(row.data(), TOPIC_JOBS, topic.c_str() + 1);
                if (code != 0 && logSecondFailure)
                    LOG_INFO("publishStatus=%d", code);
            }
            if (code != 0) {
                reportBlockedRow("FT_JSON_TABLE", static_cast<size_t>(textLength), code);
                return code;
            }
        }
        // Reached also by a row with an empty text or topic, which is removed without being
        // published.
        dropFirstRow(StoreTable::FT_JSON_TABLE);
    }
    return 0;
}

// One stored event per pass in the streaming mode; 0 when sent, handed on or nothing stored.
int streamOneRow(std::vector<char>& row, int& rowCounter)
{
    std::memset(row.data(), 0, row.size());
    int textLength = readDb(row.data(), eventRowSize, StoreTable::AWS_TABLE);
    if (textLength <= 0)
        return 0;
    const char* text = row.data();
    int result = 0;
    // The order of the tests decides: a text holding both "Updated" and "state" goes to
    // updateDownloadStatus and is not published. The first two branches leave result at 0, so
    // their rows are deleted and counted like published ones.
    if (std::strstr(text, "firmwareUpdated") != nullptr || std::strstr(text, "Updated") != nullptr) {
        LOG_INFO("SW update status received from controller: %s \n", text);
        updateDownloadStatus(text);
    } else if (std::strstr(text, "retrievefileresp") != nullptr) {
        LOG_INFO("retrievefileresp received [%s]\n", text);
        fileReqResp.store(1);
    } else if (std::strstr(text, "state") != nullptr) {
        LOG_INFO("SQL Publishing Shadow message [%s]", text);
        result = publishAck(text, TOPIC_SHADOWUPDATE, nullptr);
    } else {
        LOG_INFO("SQL Publishing Event message [%s]", text);
        result = publishAck(text, TOPIC_EVENT, nullptr);
    }
    if (result != 0) {
        reportBlockedRow("AWS_TABLE", static_cast<size_t>(textLength), result);
        return result;
    }
    deleteFirstRow(StoreTable::AWS_TABLE);
    ++rowCounter;
    // Rows 100, 200 and so on are followed by a vacuum in place of the short pause.
    if (rowCounter % vacuumEveryRows == 0)
        runVacuum();
    else
        agentSleep(50ms);
    return 0;
}

} // namespace

int publishErrorClear()
{
    std::vector<char> row(errorClearRowSize);
    int textLength = readDb(row.data(), errorClearRowSize, StoreTable::ERROR_CLEAR_TABLE);
    if (textLength <= 0)
        return 1;
    int code = publishAck(row.data(), TOPIC_EVENT, nullptr);
    if (code != 0) {
        reportBlockedRow("ERROR_CLEAR_TABLE", static_cast<size_t>(textLength), code);
        // publishDBData ignores the result of this function, so the mode step of the same pass
        // still runs; connectionStatus is looked at again at the start of the next pass.
        awsDisconnectHandler();
        return 1;
    }
    dropFirstRow(StoreTable::ERROR_CLEAR_TABLE);
    return 0;
}

int publish_DB_jobs()
{
    LOG_INFO("record count  for FT_JSON_TABLE: %d", Get_Rec_Cnt(StoreTable::FT_JSON_TABLE));
    bool keptUnread = false;
    int code = replayJobStatuses(true, &keptUnread);
    // After an unread row the code is 0 as well, but the "NO records" line is left out because a
    // row remains.
    if (code != 0 || keptUnread)
        return code;
    LOG_INFO("NO records in FT_JSON_TABLE...");
    return 0;
}

int publishDBData(int* rowsSent)
{
    if (rowsSent != nullptr)
        *rowsSent = 0;
    int passCounter = 0;
    int rowCounter = 0;
    int result = -1;
    std::vector<char> row(eventRowSize);
    while (threadExit.load() == 0) {
        result = -1;
        if (connectionStatus.load() != AWS_CONNECTED) {
            LOG_WARN("Mqtt not connected ");
            return -1;
        }
        retryPendingEvents();
        if (publishStateflag.load() != 0) {
            int code = replayJobStatuses(false);
            if (code != 0)
                return code;
            publishErrorClear();
            int mode = modeType.load();
            if (mode == USE) {
                LOG_INFO("MODE Type = USE");
                // The counter moves only in passes that get here, and starts at 0 for each call.
                // With modeDuration 3, four passes raise it to 4 and the fifth uploads the batch,
                // since 3 < 4; the passes are at least half a second apart.
                if (modeDuration.load() < passCounter) {
                    LOG_INFO("modeDuration reached..start publishing Batch Data.....");
                    readAndPublishLogDb();
                    passCounter = 0;
                } else {
                    ++passCounter;
                }
            } else if (mode == STREAM) {
                result = streamOneRow(row, rowCounter);
                // Set before the result is tested, so the caller has the right count also when
                // this row failed.
                if (rowsSent != nullptr)
                    *rowsSent = rowCounter;
                if (result != 0)
                    return result;
            } else {
                agentSleep(1s);
            }
        }
        agentSleep(500ms);
    }
    return result;
}
