#include "services/tester.h"

// Placeholder until the service-tester check is built.
void setVettorRequest() {}

int getVettorState() { return 0; }
int getVettorResult() { return 0; }
void storeVettorCommonData(const char*) {}
void storeVettorPingData(const char*) {}
void storeVettorHearthLnData(const char*) {}
void storeVettorSignalData(const char*) {}
void vettorPeriodicCheck() {}
