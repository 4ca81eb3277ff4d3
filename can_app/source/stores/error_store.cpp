#include "stores/error_store.h"

// Placeholder until the error store is built.
int errorDbAndTableCreate() { return 1; }
void armRebootErrorCheck() {}
void processUiErrorReport(const struct can_frame&) {}

// Placeholders until the error store is built.
void storeRaisedError(const char*, const char*, const char*) {}
void storePrevErrRepeatFlags() {}
void armVatReadyErrorCheck() {}
