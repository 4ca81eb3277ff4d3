// Jobs engine: the handler of the jobs subscription, job selection, the pending-jobs request
// and the hourly check.
#pragma once

#include "publishSubscribe/job_status.h"
#include "publishSubscribe/json_readers.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t rxJobBufferSize = 102400;
constexpr int maxJobFiles = 40;

// Shared by the yield thread (handler), the jobs thread and the pending-jobs requests.
extern std::atomic<uint8_t> jobState;              // a payload waits for or is in the engine
extern std::atomic<uint8_t> runJobstatus;          // a notification asked for the pending jobs
extern std::atomic<uint8_t> fileDownloadState;     // a job's files are being downloaded
extern std::atomic<uint8_t> fileTransferCompleted; // the last file came whole and checked

// The running job.
struct JobsInfo {
    char jobId[jobIdSize];
    char jobType[100];
    uint8_t fileCount;
    char jobDesc[maxJobFiles][jsonArraySlotSize];
};

// What the jobs thread keeps between passes.
struct JobsEngineState {
    JobsInfo rxJobsInfo{};
    char firmwareJobId[jobIdSize] = {};
    char menuJobId[jobIdSize] = {};
    char zepuJobId[jobIdSize] = {};
    bool hasZepuFile = false;
    std::string downloadTime;    // epoch seconds of the last download
    std::string statusTopic;     // of the running job
    std::string keptStatusTopic; // handed to the final-status step on every pass
};

void subscribeMessage(); // body of subscribeMsg
void CheckJobsMessage(); // body of chkJobMsg
void pubGetJobStatus();  // asks the cloud for the pending jobs
// Handler of the jobs subscription, on the yield thread.
void jobsCallBackHandler(std::string_view topic, std::string_view payload);

// One pass of the engine; subscribeMessage runs it until the stop request.
void jobsEnginePass(JobsEngineState& state);
// The payload handed over to the engine (read only while jobState is set).
const std::string& jobPayload();

void resetJobsEngineForTests();
