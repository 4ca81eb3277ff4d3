// Error clearing: the one error-check timer (120 s through the clock seam) and its worker
// thread, which runs the power-on check (rebootErrorHandler) or the vat-ready check
// (Checkerror_handler). Arming replaces a pending check and starts the 120 s anew; a check armed
// while another runs starts after it. The checks take the mirror's lock one entry at a time.
#pragma once

#include <cstdint>
#include <functional>

// What the checks need from the layers above, wired by main: the cleared "error" event and the
// vats' READY flags (by frypot id 1..12). Unset members do nothing and read as 0.
struct ErrorCheckSink {
    int (*sendCleared)(const char* frypotId, const char* errorValue, const char* errorType);
    int16_t (*readyFlag)(int frypotId);
    void (*clearReadyFlag)(int frypotId);
};
void setErrorCheckSink(const ErrorCheckSink& sink);

void armRebootErrorCheck();
void armVatReadyErrorCheck();

// The checks themselves, run by the worker when the timer expires (and by tests directly).
void rebootErrorHandler();
void Checkerror_handler();

// The lowest frypot id 1..12 whose READY flag is set, 13 when none is.
int getReadyStateVatid();
void clearReadyStateVatid(int frypotId);

// Tests: called instead of the 1-s pause between two entries of a check (an empty function
// restores the pause); and the end of a pending check, waiting for a running one.
void setErrorCheckPauseForTests(std::function<void()> pause);
void cancelErrorChecksForTests();
