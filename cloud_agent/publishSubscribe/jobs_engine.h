// Jobs engine and the hourly pending-jobs request.
#pragma once

void subscribeMessage(); // body of subscribeMsg
void CheckJobsMessage(); // body of chkJobMsg
void pubGetJobStatus();  // asks the cloud for the pending jobs
