// Emptying the offline store while connected.
#pragma once

// The drain loop of one connection: 0 at the stop request, else the failing publication's
// code, or -1 when the connection is gone. rowsSent: the stored events taken off the store.
int publishDBData(int* rowsSent = nullptr);
// Replays the stored job statuses right after a connect; 0 when none is left.
int publish_DB_jobs();
// Sends the oldest error-clear row: 0 sent, 1 nothing to send or failed.
int publishErrorClear();
