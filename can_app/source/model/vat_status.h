// Per-position vat status records, their frame handlers and the frypotStatus check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/can.h>

// Position p = 2 x (UI - 1) + side; positionNo = p + 1.
struct VatStatus {
    uint8_t uiNo;
    uint8_t side;
    uint8_t positionNo;
    int32_t status; // internal numbering: 7 OFF, 8 reported as 1, 2 READY ...
    uint16_t temp1;
    uint16_t temp2;
    int32_t oilState;
    uint16_t runTime1;
    uint16_t runTime2;
    uint16_t temp3;
    uint16_t temp4;
    uint16_t tpm;
    int32_t flagA;
    int32_t flagB;
    uint16_t auxWord;
    uint16_t auxByte;
    int32_t auxState;
    int32_t predOilTpm;
    int32_t daysToDiscard;
    int32_t voqsUpdate;
    int32_t fibResetStatus;
};

// Frame handlers, called by the dispatcher on the receiving thread.
void processVatTemperaturesMessage(const struct can_frame& frame);     // 0x00F-0x014
void processVatExtraTemperatureMessage(const struct can_frame& frame); // 0x015-0x01A
void processVatStatusMessage(canid_t canId, uint8_t leftStatus, uint8_t rightStatus); // 0x01B-0x020
void processVatFlagsMessage(const struct can_frame& frame);            // 0x024
void processVatAuxStateMessage(const struct can_frame& frame);         // 0x031
void processVatAuxByteMessage(const struct can_frame& frame);          // 0x033-0x038
void processVatAuxWordMessage(const struct can_frame& frame);          // 0x24D-0x252
void processVatAverageMessage(const struct can_frame& frame);          // 0x197
void processTpmStatusMessage(const struct can_frame& frame);           // 0x178-0x17D
void processRunTimeStatusMessage(const struct can_frame& frame);       // 0x180-0x185
void updateFibResetStatus(const struct can_frame& frame);              // 0x040, 0x045, 0x109

// VAT_STATUS code of a frame in the internal numbering.
int32_t mapVatStatusCode(uint8_t code);
// Both records of the pair at firstPosition get their status.
void setVatPairStatus(int firstPosition, int32_t statusLeft, int32_t statusRight);
// VAT_STATUS of the ids 0x01B..0x020: hands the mapped codes to the UI's vat pair.
void setUiVatStatus(uint16_t canId, int32_t statusLeft, int32_t statusRight);
// TPM_STATUS for the pair at firstPosition, then the checks (skipped with software type 3).
void updateVatPairOilQuality(const struct can_frame& frame, int firstPosition);

// The frypotStatus check of one position; sends the event when the record changed.
// Callers: the timer's 1-second check, the TPM and FIB handlers, the oil-quality command.
void sendvatstatusruntimepacket(int position);
// Oil-quality command: stores the predicted values in the record and runs its check.
// False when the position is out of range.
bool storeVoqsValue(int position, int32_t predOilTpm, int32_t daysToDiscard);

uint8_t uiBitToNumber(uint8_t bit);     // 1, 2, 4 .. 32 -> 1..6, else 0
uint8_t uiNumberToBit(uint8_t number);  // 1..6 -> 1, 2, 4 .. 32, else 0
uint8_t uiNumberFromMask(uint8_t byte); // (byte & 0x3F) as a UI bit -> 1..6, else 7
// Position number (1..12) of the UI's first (which 0) or second (which 1) vat; 0 when none.
uint8_t getUiVatPositionNo(uint8_t uiBit, uint8_t which);

void assignVatPositions();
void updateVatOilState(int position);
void setVatAverageValue(int slot, uint8_t value);

// A copy of one record (zero record for a position out of range).
VatStatus getVatStatusSnapshot(int position);
// Oil state of a frypot id 0..12 (3 = none).
int32_t getVatOilState(int frypotId);
// READY flags by frypot id 1..12, read and cleared by the error check.
int16_t getVatReadyFlag(int frypotId);
void clearVatReadyFlag(int frypotId);

// Back to the start state, for unit tests.
void resetVatStatusForTests();
