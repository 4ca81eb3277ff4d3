// Jobs engine and the hourly pending-jobs request.
#pragma once

#include <string_view>

void subscribeMessage(); // body of subscribeMsg
void CheckJobsMessage(); // body of chkJobMsg
void pubGetJobStatus();  // asks the cloud for the pending jobs
// Handler of the jobs subscription, on the yield thread.
void jobsCallBackHandler(std::string_view topic, std::string_view payload);
