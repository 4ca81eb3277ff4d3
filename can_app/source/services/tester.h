// Service-tester check: the tester asks on CAN (0x541); the check takes the cloud agent's data
// (or a bench stub file), tests it stage by stage, writes the report /opt/pellor/testfile.txt
// and answers with the stage reached and the result (0x542).
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* kVettorReportPath = "/opt/pellor/testfile.txt";
inline constexpr const char* kVettorStubPath = "/opt/pellor/stubtestfile.txt";
inline constexpr size_t kVettorTextSize = 256;

// The items of vettorData, each the last value stored.
enum VettorItem {
    vtModemSerialNumber,
    vtModemManufacturer,
    vtModemModelNumber,
    vtModemFirmwareVersion,
    vtImei,
    vtInternationalSimNumber,
    vtSimStatus,
    vtApn,
    vtSignalStrength,
    vtRsrp,
    vtRsrq,
    vtPingResults,
    vtHearthLineResults,
    vtSimNumber,
    vtIpAddress,
    vettorItemCount,
};

// VETTOR_COMMAND with data[0] = 1 (CAN receive thread). A request that meets one still waiting
// for the agent's data asks the agent again.
void setVettorRequest(int value);
// The one-second step (timer thread).
void vettorPeriodicCheck();
void runVettorCheck();
void verifyConnectivityForVettor();
// Takes one key's value from the stub file, when the file has a line with the key.
void readVettorStubFile(const char* key);

// The agent's four texts (D-Bus listener thread).
void storeVettorCommonData(const char* text);
void storeVettorPingData(const char* text);
void storeVettorHearthLnData(const char* text);
void storeVettorSignalData(const char* text);

int getVettorState();
void setVettorState(int value);
int getVettorStubStage();
int isVettorCheckDone();
int getVettorResult();
void setVettorResult(int value);
// done := (latch != 0); result, stage and stubStage := 0.
void resetVettorCheck(int latch);

// Tests.
std::string getVettorText(VettorItem item);
void setVettorPathsForTests(const char* report, const char* stub); // nullptr: the real ones
void resetVettorForTests();
