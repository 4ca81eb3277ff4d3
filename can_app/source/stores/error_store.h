// Error store (error.db) and error clearing.
#pragma once

#include <linux/can.h>

int errorDbAndTableCreate();
// Arms the one error-check timer for the power-on check.
void armRebootErrorCheck();
void processUiErrorReport(const struct can_frame& frame);

// Placeholder until the error store is built: the raising path's store step
// (markErrorRepeated, then insertErrorRecord for a new error), one raise at a time.
void storeRaisedError(const char* frypotId, const char* errorCode, const char* errorType);
// Placeholder until the error store is built: copies RepeatFlag to prevRepeatFlag.
void storePrevErrRepeatFlags();
// Placeholder until the error store is built: arms the one error-check timer for the
// vat-ready check (Checkerror_handler), replacing a pending check.
void armVatReadyErrorCheck();
