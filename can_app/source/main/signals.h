// The five stop signals are taken by one thread that waits for them: nothing runs in
// signal context.
#pragma once

// Blocks SIGINT, SIGTERM, SIGQUIT, SIGHUP and SIGABRT; call before any thread starts.
void blockStopSignals();

// Starts the thread that waits for them: it logs the signal, closes the CAN socket and ends
// the process with the signal's number.
void startSignalThread();

// From now on SIGINT and SIGTERM only clean up the queues and end with 0.
void installQueueCleanupOnSignal();
