/*
 * Brings the outcome of an update job to the cloud. Controller reports are first turned into
 * atomic flags, which one thread may set while another takes them; the sending step then clears
 * each flag, finds the job in its kind's status file, publishes and deletes that file. Outcomes
 * from the user interface and the gateway-module installer skip the flags and go from the status
 * file straight to publishing. All sends end in jobAck, which stores a text it could not publish,
 * so the status file can go right after the send.
 */
#include "publishSubscribe/job_status.h"

#include "dataBase/log_db.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/file_util.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/provisioning.h"
#include "publishSubscribe/publish_ack.h"
#include "publishSubscribe/update_flags.h"
#include "publishSubscribe/update_paths.h"
#include "read_fryer_conf/config_lines.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t statusTextLimit = 255;

// A status file taken apart. present tells a missing file from an empty one, as both leave the
// texts empty.
struct RecordedJob {
    bool present = false;
    std::string text;
    std::string id;
    std::string type;
};

// "id,type" of a status file: the id before the first comma, the type up to the next one.
RecordedJob readRecordedJob(const char* fixedPath, size_t limit)
{
    RecordedJob job;
    std::optional<std::string> content = readWholeFile(agentPath(fixedPath));
    if (!content)
        return job;
    job.present = true;
    job.text = content->substr(0, limit);
    size_t comma = job.text.find(',');
    // "J1,MENU,x" gives id "J1" and type "MENU". Without a comma substr runs to the end, so the
    // whole text is the id and the type stays empty.
    job.id = job.text.substr(0, comma);
    if (comma != std::string::npos) {
        std::string rest = job.text.substr(comma + 1);
        job.type = rest.substr(0, rest.find(','));
    }
    return job;
}

// A file that is already gone is no error here, so the result of unlink is not looked at.
void removeStatusFile(const char* fixedPath)
{
    unlink(agentPath(fixedPath).c_str());
}

// The job a final status belongs to: the one recorded for its kind, else the caller's topic.
std::string finalTopic(const char* statusFile, const char* fallback)
{
    char jobId[jobIdSize] = {};
    RecordedJob job = readRecordedJob(statusFile, 1000);
    copyValue(jobId, sizeof jobId, job.id.c_str());
    // A null fallback becomes an empty topic, since a std::string cannot be built from null;
    // jobAck then refuses to send.
    if (jobId[0] != '\0')
        return jobUpdateTopic(jobId);
    return fallback != nullptr ? fallback : "";
}

// Has to run before the status file is removed, because the job id is read from it here.
void sendFinal(const char* statusFile, const char* fallback, const char* status, const char* complete,
               const char* type)
{
    std::string topic = finalTopic(statusFile, fallback);
    std::string text = jobStatusText(status, complete, type);
    jobAck(text.c_str(), topic.c_str());
}

// Marks the board if the type names one exactly, then tells whether any board has been marked so
// far, by this report or an earlier one. So it can be true for a type that is no board, such as
// "All images".
bool boardFlag(const char* fileType)
{
    struct Board {
        const char* name;
        std::atomic<uint8_t>* flag;
    };
    const Board boards[] = {{"UIX", &isUixUpdated}, {"VIB", &isVibUpdated}, {"SIB", &isSibUpdated},
                            {"FIB", &isFibUpdated}, {"UIC", &isUicUpdated}};
    for (const Board& board : boards) {
        if (std::strcmp(fileType, board.name) == 0)
            board.flag->store(1);
    }
    for (const Board& board : boards) {
        if (board.flag->load() != 0)
            return true;
    }
    return false;
}

// Has no fallback topic, so callers first make sure that the record has an id and a type.
void sendToJob(const RecordedJob& job, const char* status, const char* complete)
{
    std::string topic = jobUpdateTopic(job.id.c_str());
    LOG_INFO("update status topic : [%s]", topic.c_str());
    std::string text = jobStatusText(status, complete, job.type.c_str());
    jobAck(text.c_str(), topic.c_str());
}

} // namespace

std::string jobStatusText(const char* status, const char* complete, const char* type)
{
    // Only type is escaped, as it comes from a job or a file; status and complete go in as they
    // are and must be plain words.
    std::string text = std::string("{\"status\":\"") + status + "\",\"statusDetails\":{\"complete\":\"" + complete
                       + "\",\"type\":\"" + jsonEscape(type != nullptr ? type : "") + "\"}}";
    return text.substr(0, statusTextLimit);
}

std::string jobUpdateTopic(const char* jobId)
{
    // The id follows the configured text directly, so that text must end with its own separator.
    return std::string(deviceConfigContent[slot::JobTopic]) + jobId + "/update";
}

// Publishes twice and stops at the first failure. A failure of the second send also closes the
// connection and stores the status, although the first went out.
int jobAck(const char* text, const char* topic)
{
    bool noText = text == nullptr || text[0] == '\0';
    if (topic == nullptr || topic[0] == '\0') {
        // No job to send it to: publishing on an empty topic would only close the connection.
        if (!noText)
            LOG_ERROR("job status without a topic, not sent: %s", text);
        return -1;
    }
    const char* payload = noText ? "" : text;
    int code = publishAck(payload, TOPIC_JOBS, topic);
    // "/a/b" is sent again as "a/b". topic + 1 is valid because an empty topic was turned away
    // above.
    if (code == 0)
        code = publishAck(payload, TOPIC_JOBS, topic + 1);
    if (code == 0)
        return 0;
    awsDisconnectHandler();
    // Stored with the full topic, whichever of the two sends failed.
    storeintodb(payload, topic, StoreTable::FT_JSON_TABLE);
    return code;
}

void fileUpdateStatus(const char* jobId, const char* jobType)
{
    LOG_INFO("update job details in file  [%s] [%s]", jobId, jobType);
    const char* file = nullptr;
    // The first word found in the type picks the file. Job "J1" of type "MENU" puts "J1,MENU" into
    // the menu file; a type with none of the three words is not recorded.
    if (std::strstr(jobType, "CONTROLLER_SW") != nullptr)
        file = updpaths::firmwareStatusFile;
    else if (std::strstr(jobType, "MENU") != nullptr)
        file = updpaths::menuStatusFile;
    else if (std::strstr(jobType, "CONNECTIVITY_SW") != nullptr)
        file = paths::zepuStatusFile;
    if (file == nullptr)
        return;
    std::string content = std::string(jobId) + "," + jobType;
    if (!writeFileAtomically(agentPath(file), content))
        LOG_ERROR("Not able to open file:%s", file);
    LOG_INFO("update status  Info - %s", content.c_str());
}

// The result is 0 in every case, so a caller that needs to know clears jobId beforehand and tests
// its first character, as closeOlderJob does.
int getJobIdValues(const char* fixedPath, char* jobId)
{
    RecordedJob job = readRecordedJob(fixedPath, 1000);
    if (!job.present) {
        LOG_INFO("No jobdetails found ");
        return 0;
    }
    if (job.text.empty()) {
        LOG_INFO("no job details avialable");
        return 0;
    }
    copyValue(jobId, jobIdSize, job.id.c_str());
    LOG_INFO("jobId: [%s]", jobId);
    return 0;
}

void matchCanAndAwsEvents(const char* text, char* name, size_t size)
{
    // With no room at all, even the terminator below would be written outside the buffer.
    if (size == 0)
        return;
    name[0] = '\0';
    char event[50] = {};
    getJsonObjectValue(text, "event", event, sizeof event);
    if (std::strcmp(event, "fileDownload") != 0)
        return;
    char type[50] = {};
    char fileType[50] = {};
    char status[50] = {};
    getJsonObjectValue(text, "type", type, sizeof type);
    getJsonObjectValue(text, "fileType", fileType, sizeof fileType);
    getJsonObjectValue(text, "status", status, sizeof status);
    if (std::strcmp(type, "menu") == 0 && std::strcmp(fileType, "MENU") == 0) {
        // The failure mark goes first: the jobs thread reads it once it sees the report.
        if (std::strcmp(status, "1") == 0)
            isMenuUpdatedFailStatus.store(1);
        isMenuUpdated.store(1);
        copyValue(name, size, "menuUpdated");
        return;
    }
    if (std::strcmp(type, "controllerSoftware") != 0)
        return;
    // Called for every controller report, before the "All images" test, so that a board's report
    // is remembered until the rest arrives. "SIB" alone sets its flag and names no event; "All
    // images" with status "0" then finds that flag, sets isAllImages and gives "firmwareUpdated".
    // In the other order the board's report completes the pair.
    bool anyBoard = boardFlag(fileType);
    if (std::strcmp(fileType, "All images") == 0 && std::strcmp(status, "0") == 0)
        isAllImages.store(1);
    if (anyBoard && isAllImages.load() != 0) {
        isFirmwareUpdated.store(1);
        // The branch after this one serves an upgrade in which no board has reported:
        // isControllewSWUpgrade stands in for the board, and is cleared so that it counts once.
        copyValue(name, size, "firmwareUpdated");
    } else if (isAllImages.load() != 0 && isControllewSWUpgrade.load() != 0 && std::strcmp(status, "0") == 0) {
        isFirmwareUpdated.store(1);
        isControllewSWUpgrade.store(0);
        copyValue(name, size, "firmwareUpdated");
    }
}

void formAndSendMsgToCloud(const char* topic)
{
    // exchange reads and clears in one step, so a report arriving during the send sets the flag
    // again and is handled at the next call instead of being lost.
    if (isMenuUpdated.exchange(0) != 0) {
        // Taken after the report flag, the reverse of the order in which they are set; taken
        // first, a failure could be missed and sent as SUCCEEDED.
        bool failed = isMenuUpdatedFailStatus.exchange(0) != 0;
        LOG_INFO(failed ? "Send menu update status FAILED to cloud" : "Send menu update status SUCCESS to cloud");
        sendFinal(updpaths::menuStatusFile, topic, failed ? "FAILED" : "SUCCEEDED", failed ? "50" : "100", "MENU");
        removeStatusFile(updpaths::menuStatusFile);
    }
    if (isFirmwareUpdated.exchange(0) != 0) {
        LOG_INFO("Send firmware update status SUCCESS to cloud");
        // Board marks left over would let the next update count as complete before its own boards
        // have reported.
        for (std::atomic<uint8_t>* flag : {&isUixUpdated, &isVibUpdated, &isSibUpdated, &isFibUpdated, &isUicUpdated,
                                           &isAllImages})
            flag->store(0);
        sendFinal(updpaths::firmwareStatusFile, topic, "SUCCEEDED", "100", "CONTROLLER_SW");
        removeStatusFile(updpaths::firmwareStatusFile);
    }
    // This case and the local update below use the firmware status file as well. Once one of them
    // has removed it, a later one in the same call goes to the given topic.
    if (isFryerConfUpdate.exchange(0) != 0) {
        bool failed = isFryerConfUpdatedFailStatus.exchange(0) != 0;
        if (!failed)
            LOG_INFO("Send fryer.conf update status SUCCESS to cloud");
        sendFinal(updpaths::firmwareStatusFile, topic, failed ? "FAILED" : "SUCCEEDED", failed ? "50" : "100",
                  "CONTROLLER_SW");
        removeStatusFile(updpaths::firmwareStatusFile);
    }
    if (isLocalSwUpdate.exchange(0) != 0) {
        bool failed = isLocalSwUpdatedFailStatus.exchange(0) != 0;
        LOG_INFO(failed ? "Send local SW update status FAILED to cloud" : "Send local SW update status SUCCESS to cloud");
        sendFinal(updpaths::firmwareStatusFile, topic, failed ? "FAILED" : "SUCCEEDED", failed ? "50" : "100",
                  "CONTROLLER_SW");
        removeStatusFile(updpaths::firmwareStatusFile);
    }
}

void updateDownloadStatus(const char* text)
{
    char event[50] = {};
    char status[50] = {};
    getJsonObjectValue(text, "event", event, sizeof event);
    getJsonObjectValue(text, "status", status, sizeof status);
    LOG_INFO("received swupdate_type [%s],swupdate_status [%s]\n", event, status);
    const char* file = nullptr;
    // Must be tested before "Updated", which is part of "firmwareUpdated"; the other way round
    // firmware results would go to the menu job.
    if (std::strstr(event, "firmwareUpdated") != nullptr) {
        LOG_INFO("firmware Update status received from controller..");
        file = updpaths::firmwareStatusFile;
    } else if (std::strstr(event, "Updated") != nullptr) {
        LOG_INFO("menu Update status received from controller..");
        file = updpaths::menuStatusFile;
    } else {
        LOG_INFO("Invalid  file Status..");
        return;
    }
    RecordedJob job = readRecordedJob(file, 1023);
    LOG_INFO("jobId: [%s],fileType:[%s]", job.id.c_str(), job.type.c_str());
    // The record is already in memory. Removing the file before the check also clears away a
    // record without an id or type, for which nothing is sent.
    removeStatusFile(file);
    if (job.id.empty() || job.type.empty())
        return;
    // Any status without the exact word "Success", an empty one included, counts as failed.
    bool success = std::strstr(status, "Success") != nullptr;
    sendToJob(job, success ? "SUCCEEDED" : "FAILED", "100");
}

void sendZepuJobStatus()
{
    // No result file means there is no install to report.
    std::optional<std::string> result = readWholeFile(agentPath(updpaths::zepuUpdateStatus));
    if (!result)
        return;
    std::string upgradeStatus = result->substr(0, 255);
    LOG_INFO("upgradeStatus [%s]\n", upgradeStatus.c_str());
    RecordedJob job = readRecordedJob(paths::zepuStatusFile, 1023);
    LOG_INFO("jobId: [%s],job_type:[%s]", job.id.c_str(), job.type.c_str());
    bool success = upgradeStatus.find("ZEPU Upgrade Success") != std::string::npos;
    // One file of the pair goes either way, so the outcome is sent once: after a success the next
    // call finds no job record, after a failure no result file.
    if (success) {
        LOG_INFO("ZEPU Upgrade Success");
        removeStatusFile(paths::zepuStatusFile);
    } else {
        LOG_INFO("zepu job failed ");
        unlink(agentPath(updpaths::zepuUpdateStatus).c_str());
    }
    if (job.id.empty() || job.type.empty())
        return;
    sendToJob(job, success ? "SUCCEEDED" : "FAILED", success ? "100" : "60");
}
