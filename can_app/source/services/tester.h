// Service-tester check.
#pragma once

void setVettorRequest();

// Placeholders until the service-tester check is built.
int getVettorState();
int getVettorResult();
void storeVettorCommonData(const char* text);
void storeVettorPingData(const char* text);
void storeVettorHearthLnData(const char* text);
void storeVettorSignalData(const char* text);
void vettorPeriodicCheck();
