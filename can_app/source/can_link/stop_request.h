// The two ways the program is asked to stop: the restart flag and the close-request file.
// Below every layer that waits, so each can see a stop without reaching up.
#pragma once

// The restart flag, set by the restart command; the timer ends the program on it.
int isRestartRequested();
void setRestartRequested(int value);

// True when a restart was asked for or /opt/pellor/can_app/closeCanPort.txt exists.
// Every wait for the fryer ends early on it, so the timer's stop check can run.
bool isStopRequested();
bool isCloseRequestPresent();
const char* closeRequestPath();
void setCloseRequestPath(const char* path); // nullptr: the real path
