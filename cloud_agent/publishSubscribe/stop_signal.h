// The stop request: SIGTERM is taken by a thread that waits for it, never in signal context.
#pragma once

#include <csignal>

// Blocks SIGTERM for the calling thread and every thread it starts afterwards.
// Call first in main, before any other thread exists.
bool blockStopSignal();
// Starts the thread that waits for SIGTERM and then sets threadExit.
bool startStopSignalThread();
// What the stop request does: the log line and the exit flag.
void SignalHandler(int signalNumber);
