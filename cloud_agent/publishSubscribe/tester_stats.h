// Service-tester statistics sent to the CAN program.
#pragma once

void gatherVettorStat();       // sends pellorVettorCommonData
void gatherVettorSignalData(); // sends pellorVettorSignalData (cellular)
// Wraps a body of service-tester items into one event text and sends it.
int sendToPellorVettorData(const char* eventName, const char* body);
