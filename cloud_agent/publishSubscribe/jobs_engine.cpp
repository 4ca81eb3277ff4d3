/*
 * Takes job messages from the cloud one at a time and turns them into a details request, an upload
 * or a download. The subscription handler copies a payload into one shared buffer and sets
 * jobState; the jobs thread picks a job from it and clears jobState once the buffer is free. A
 * list of pending jobs leads to a details request, whose answer comes back through the same
 * handler with an "execution" and starts the job. While jobState is set, further payloads are
 * dropped.
 */
#include "publishSubscribe/jobs_engine.h"

#include "clock.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/job_download.h"
#include "publishSubscribe/log_redact.h"
#include "publishSubscribe/mqtt_session.h"
#include "publishSubscribe/publish_ack.h"
#include "publishSubscribe/update_paths.h"
#include "publishSubscribe/uploads.h"
#include "read_fryer_conf/config_lines.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Besides marking the buffer as taken, the default sequentially consistent store and load make the
// handler's write to rxJobBuffer visible to the jobs thread, which is why that plain string needs
// no mutex.
std::atomic<uint8_t> jobState{0};
std::atomic<uint8_t> runJobstatus{0};
std::atomic<uint8_t> fileDownloadState{0};
std::atomic<uint8_t> fileTransferCompleted{0};

namespace {

std::mutex mutex_JOBREQ;
std::string rxJobBuffer; // written by the handler only while jobState is clear

std::string clientTokenPayload()
{
    return std::string("{\"clientToken\":\"") + AWS_IOT_MQTT_CLIENT_ID + "\"}";
}

// The early reports of a job, before its files are known.
void reportEarly(const char* status, const char* complete, const char* type, const std::string& topic)
{
    std::string text = jobStatusText(status, complete, type);
    LOG_INFO("\n\nclientMsg:%s\n\n", text.c_str());
    LOG_INFO("\n\njobTopic:%s\n\n", topic.c_str());
    jobAck(text.c_str(), topic.c_str());
}

void requestJobDetails(const char* jobId, bool logTopic)
{
    std::string topic = std::string(deviceConfigContent[slot::JobTopic]) + jobId + "/get";
    if (logTopic)
        LOG_INFO("Job topic:%s", topic.c_str());
    // Released before the request goes out: the answer may reach the handler before publishAck
    // returns, and would be dropped there if jobState were still set. The id passed in must
    // therefore be a copy, not a pointer into the payload.
    jobState.store(0);
    if (publishAck(clientTokenPayload().c_str(), TOPIC_JOBS, topic.c_str()) != 0)
        awsDisconnectHandler();
}

// The "jobId" of the list's first entry; false when the list is absent or empty.
bool firstJobId(const char* payload, const char* list, char (&jobId)[jobIdSize])
{
    auto slot = std::make_unique<char[][jsonArraySlotSize]>(1);
    int count = 0;
    getJsonObjectArray(payload, list, slot.get(), 1, &count);
    if (count <= 0)
        return false;
    getJsonObjectValue(slot[0], "jobId", jobId, sizeof jobId);
    return true;
}

// An empty id is refused first: selectJob zeroes the recorded ids, so an empty one would compare
// equal to a record left unfilled.
bool isRecorded(const JobsEngineState& state, const char* jobId)
{
    // Only the same, named job: "j-10" is not "j-1".
    if (jobId[0] == '\0')
        return false;
    for (const char* recorded : {state.firmwareJobId, state.menuJobId, state.zepuJobId}) {
        if (std::strcmp(recorded, jobId) == 0)
            return true;
    }
    return false;
}

// Starts the job of an "execution" object, or ends it here as failed or as an upload. Only the
// path that finds files leaves jobState set, which keeps new payloads out.
void takeDescription(JobsEngineState& state, const char* execution)
{
    JobsInfo& job = state.rxJobsInfo;
    std::memset(job.jobId, 0, sizeof job.jobId);
    std::memset(job.jobType, 0, sizeof job.jobType);
    getJsonObjectValue(execution, "jobId", job.jobId, sizeof job.jobId);
    state.statusTopic = std::string("$aws/things/") + AWS_IOT_MQTT_CLIENT_ID + "/jobs/" + job.jobId + "/update";
    std::vector<char> document(rxJobBufferSize);
    if (getJsonObjectValue(execution, "jobDocument", document.data(), document.size()) != 1) {
        jobState.store(0);
        reportEarly("FAILED", "20", "", state.statusTopic);
        return;
    }
    if (std::strstr(document.data(), "apiendpoint") != nullptr) {
        LOG_INFO("file request activated");
        // The upload reads the shared payload itself, so jobState is cleared only after it
        // returns; the request that follows looks for the next job.
        getPresignedUrlAndUpload(jobPayload().c_str());
        jobState.store(0);
        pubGetJobStatus();
        return;
    }
    int count = 0;
    getJsonObjectArray(document.data(), "files", job.jobDesc, maxJobFiles, &count);
    getJsonObjectValue(document.data(), "jobType", job.jobType, sizeof job.jobType);
    if (count <= 0) {
        jobState.store(0);
        reportEarly("FAILED", "20", job.jobType, state.statusTopic);
        return;
    }
    job.fileCount = static_cast<uint8_t>(count);
    for (int index = 0; index < count; ++index)
        LOG_INFO("rxJobsInfo.jobDesc[%d]:%s", index, job.jobDesc[index]);
    // jobsEnginePass tests this flag right after selectJob, so the download begins in the same
    // pass, and pubGetJobStatus sends nothing while it is 1.
    fileDownloadState.store(1);
    state.statusTopic = jobUpdateTopic(job.jobId);
    reportEarly("IN_PROGRESS", "10", job.jobType, state.statusTopic);
}

// An unrecorded in-progress job comes first, then the first queued one, then a job description. An
// in-progress job found in a status file gives way: with "j-1" in progress and recorded and "j-2"
// queued, the details of "j-2" are requested.
void selectJob(JobsEngineState& state)
{
    const char* payload = jobPayload().c_str();
    LOG_INFO("JOB BUFFER: %s", withoutAccessToken(payload).c_str());
    for (char* recorded : {state.firmwareJobId, state.menuJobId, state.zepuJobId})
        std::memset(recorded, 0, jobIdSize);
    getJobIdValues(updpaths::firmwareStatusFile, state.firmwareJobId);
    getJobIdValues(updpaths::menuStatusFile, state.menuJobId);
    getJobIdValues(paths::zepuStatusFile, state.zepuJobId);

    char jobId[jobIdSize] = {};
    char queuedId[jobIdSize] = {};
    bool hasQueued = firstJobId(payload, "queuedJobs", queuedId);
    if (firstJobId(payload, "inProgressJobs", jobId)) {
        LOG_INFO("in progress jobID[%s]", jobId);
        if (isRecorded(state, jobId)) {
            LOG_INFO("jobid aleady exists ...");
            if (hasQueued) {
                requestJobDetails(queuedId, true);
                LOG_INFO("queuedJobs Job data request sent");
            } else {
                LOG_INFO("Clear Job status  because no job's in queue ");
                jobState.store(0);
            }
        } else {
            LOG_INFO("inprogress jobid not available ...request for job details...");
            LOG_INFO("inProgressJobs publish ack before");
            requestJobDetails(jobId, false);
            LOG_INFO("inProgressJobs publish ack after");
        }
        return;
    }
    if (hasQueued) {
        requestJobDetails(queuedId, true);
        return;
    }
    std::vector<char> execution(rxJobBufferSize);
    if (getJsonObjectValue(payload, "execution", execution.data(), execution.size()) == 1) {
        takeDescription(state, execution.data());
        return;
    }
    // Reached for empty lists, such as "queuedJobs":[] with "inProgressJobs":[], and for a text
    // that does not parse; the buffer is freed for the next message.
    jobState.store(0);
}

} // namespace

const std::string& jobPayload()
{
    return rxJobBuffer;
}

void jobsEnginePass(JobsEngineState& state)
{
    if (jobState.load() != 0 && runJobstatus.load() != 0) {
        // The request flag goes first. Once jobState is clear the handler may set both flags for a
        // new notification, and clearing runJobstatus after that would lose it.
        runJobstatus.store(0);
        jobState.store(0);
        pubGetJobStatus();
        return;
    }
    if (jobState.load() != 0)
        selectJob(state);
    if (fileDownloadState.load() != 0)
        runDownloadPass(state);
    else
        agentSleep(5s);
    if (threadExit.load() != 0)
        return;
    agentSleep(1s);
    formAndSendMsgToCloud(state.keptStatusTopic.c_str());
}

void subscribeMessage()
{
    // The file entries alone take 40 slots of 2048 bytes, 81920 bytes in all, so the state lives
    // on the heap.
    auto state = std::make_unique<JobsEngineState>();
    while (threadExit.load() == 0)
        jobsEnginePass(*state);
}

void CheckJobsMessage()
{
    // The exit flag is looked at only after each pause, as the hourly request waits first.
    for (;;) {
        pubGetJobStatus();
        LOG_INFO("pubGetJobStatus called");
        agentSleep(gwclock::scaled(3600s));
        if (threadExit.load() != 0)
            return;
    }
}

void pubGetJobStatus()
{
    std::lock_guard<std::mutex> lock(mutex_JOBREQ);
    std::string topic = std::string(deviceConfigContent[slot::JobTopic]) + "get";
    // While a job's files come down, the engine itself asks again at the end.
    if (fileDownloadState.load() != 1 && connectionStatus.load() == AWS_CONNECTED) {
        if (publishAck(clientTokenPayload().c_str(), TOPIC_JOBS, topic.c_str()) != 0)
            awsDisconnectHandler();
        LOG_INFO("Check for any new job available");
    }
}

void jobsCallBackHandler(std::string_view topic, std::string_view payload)
{
    std::string logged = withoutAccessToken(payload);
    LOG_INFO("Topic Name : %.*s\t Payload: %.*s\n", static_cast<int>(topic.size()), topic.data(),
             static_cast<int>(logged.size()), logged.data());
    // Dropped rather than queued: the engine may hold a pointer into rxJobBuffer, which a new
    // assign could free.
    if (jobState.load() != 0) {
        LOG_INFO("jobState is already active");
        return;
    }
    // Cut to 102399 characters, so that with its terminator it fits a buffer of rxJobBufferSize. A
    // payload cut in mid-object no longer parses, and selectJob then just releases it.
    rxJobBuffer.assign(payload.substr(0, rxJobBufferSize - 1));
    if (rxJobBuffer.find("\"queuedJobs\"") != std::string::npos
        || rxJobBuffer.find("\"inProgressJobs\"") != std::string::npos
        || rxJobBuffer.find("\"execution\"") != std::string::npos) {
        jobState.store(1);
    } else if (topic.find("notify") != std::string_view::npos && topic.find("notify-next") == std::string_view::npos) {
        LOG_INFO("call get job status");
        // Set before jobState, because the engine acts as soon as it sees jobState and would
        // otherwise treat the notification as a job list.
        runJobstatus.store(1);
        jobState.store(1);
    }
}

void resetJobsEngineForTests()
{
    jobState.store(0);
    runJobstatus.store(0);
    fileDownloadState.store(0);
    fileTransferCompleted.store(0);
    rxJobBuffer.clear();
}
