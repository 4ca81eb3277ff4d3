// The download pass of an update job: each file fetched over HTTPS into its kind's folder and
// checked against its MD5 value, then the job recorded and its last file handed on.
#pragma once

#include "curl_filedownload/file_download.h"
#include "publishSubscribe/jobs_engine.h"

// Runs over every file of the running job, then ends the job's download state.
void runDownloadPass(JobsEngineState& state);

// The pacing of a job download: 10 ms after each piece written; the stop request ends it.
DownloadControl jobDownloadControl();
// The md5sum tool's line for the file into text (256 bytes); empty when the tool cannot run.
void calculateCheckSum(const char* path, char* text);
// True when crc is the check text's 32-digit field (lower-case hexadecimal, exactly).
bool checkSumMatches(const char* checkText, const char* crc);
// The firmware type of a log line ("SRB", "QTS", "FIB", "SIB", "UI" or empty) into text (50 bytes).
void setFirmwareType(const char* fileType, char* text);
// Runs the gateway-module installer; 1 when its result file reports success, else 0.
int doSoftwareUpgrade();
