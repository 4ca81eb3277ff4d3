// The CAN block-transfer protocol, gateway to boards and fryer to gateway. Every function here
// reads the CAN socket itself and replaces its receive filter: call them only inside the one
// entry of fryer_upload/can_file_transfer.h, which holds the socket for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/can.h>
#include <vector>

// Identifiers of the protocol.
namespace ft {
constexpr canid_t start = 0x200, fileSize = 0x207, recordStart = 0x20E, recordData = 0x20F, recordEnd = 0x210,
                  fileCrc = 0x217, complete = 0x21E, progress = 0x21F, sizeAck = 0x401, recordAck = 0x402,
                  crcAck = 0x403;
constexpr size_t recordSize = 128;
constexpr uint32_t maxRecords = 65535;
constexpr uint8_t ack = 0xF0, nack = 0xF1;
} // namespace ft

// One answer wait: the range and NACK id of the step's answers, how many to wait for (0xFF:
// count until the time runs out), whether a NACK ends the wait, and the time for the whole call.
struct ResponseWait {
    int canSocket;
    canid_t lowestId;
    canid_t highestId;
    canid_t nackId;
    uint8_t expected;
    uint8_t nackCheck;
    uint8_t timeoutSec;
};

// The answers counted (0 after a NACK when nackCheck is set).
int read_device_response(ResponseWait wait);
// Seven exact-match filters: the six ids of the range and the NACK id; -1 for a range that is
// not exactly six ids or a filter that cannot be installed.
int setFtResponseFilter(int canSocket, canid_t lowestId, canid_t highestId, canid_t nackId);
// Reads and drops every frame arriving within the time.
void flushCanRx(int canSocket, int seconds);
bool writeFtFrame(int canSocket, canid_t id, std::initializer_list<uint8_t> bytes);

// Gateway to boards.
int ft_send(int canSocket, const char* path, int fileType);
int send_global_update(int canSocket, int fileType); // the number of boards that answered
int sendFileSize(int canSocket, int fileType, uint32_t fileSize, int boards);
int sendFileRecords(int canSocket, const std::vector<uint8_t>& file, int boards, uint16_t& fileCrc);
bool sendFileRecord(int canSocket, uint16_t number, const uint8_t* bytes, size_t length, int boards);
int transfer_end(int canSocket, uint16_t fileCrc, int boards);

// Fryer to gateway, file type 7 (configuration) or 8 (software): 1 stored, 0 refused or not
// written, -1 failed.
int readDeviceFilesizeResponse(int canSocket, int fileType);
int startFirmwareRecieve(int canSocket, int fileType, uint16_t records, uint32_t fileSize);

// Pushes from the hand-off folder: kind 3 the menu, 4 the board images.
int SWUPGrade(int kind, int canSocket);
// One negative answer for kind 0 (menu) or 1 (controller software).
void updateFTFailed(int kind);

// The outside processes a transfer stops (SIGKILL by exact name). Tests replace the stopper;
// once replaced, the real one never runs again in the process.
void stopOutsideProcess(const char* name);
void setProcessStopperForTests(void (*stopper)(const char* name));
// The folder the fryer's files are received into (/mnt).
void setReceiveFolderForTests(const char* folder);
