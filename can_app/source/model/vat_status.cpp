/*
 * Holds one status record per vat position, filled from CAN frames, and decides when a change is
 * worth a frypotStatus event. The handlers turn a CAN id or UI bit into a position and write the
 * record under the model mutex. sendvatstatusruntimepacket compares the record with what was last
 * sent, applies the status rules and calls the sink. TPM, FIB reset and oil-quality values can run
 * that check at once; the other handlers only store and leave it to the timer.
 */
#include "model/vat_status.h"

#include "can_link/can_socket.h"
#include "common/log.h"
#include "config/fryer_config.h"
#include "model/cook_lanes.h"
#include "model/model_lock.h"
#include "model/model_sinks.h"
#include "model/sw_versions.h"
#include "stores/counter_queue.h"
#include "stores/error_check.h"
#include "stores/error_mirror.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kFrypotSlots = 13; // frypot ids 0..12

// All under fryerModelMutex().
std::array<VatStatus, kVatPositions> vatStatus{};
// Not a plain copy of the last event: status is also updated by checks that send nothing, while
// temperatures, flags and aux values move only with a report.
std::array<VatStatus, kVatPositions> lastSentVatStatus{};
std::array<int8_t, kVatPositions> vatStatusRepeatCount{};
// Starts at 0, 0 while a position without a partner compares 2, 2, so its first check sends a
// report.
std::array<std::array<int32_t, 2>, kVatPositions> lastSentPartnerFlags{};
// 3 stands for no known oil state, so the slots must not start at zero.
std::array<int32_t, kFrypotSlots> vatOilState = [] {
    std::array<int32_t, kFrypotSlots> slots{};
    slots.fill(3);
    return slots;
}();
// Keyed by UI number 1..6 (slot - 1); a frypot reports the value of its own UI.
std::array<uint8_t, kVatPositions> vatAverageValue{};

// Read by the error check without the model lock.
std::array<std::atomic<int16_t>, kVatPositions> vatReadyFlags{};

bool validPosition(int position) { return position >= 0 && position < kVatPositions; }
bool validFrypotId(int id) { return id >= 1 && id <= kVatPositions; }

// First position of the UI whose per-UI frame family starts at `base`; -1 for another id.
int familyFirstPosition(canid_t id, canid_t base)
{
    return id >= base && id < base + kMaxUis ? 2 * static_cast<int>(id - base) : -1;
}

uint16_t bigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// Bits `first` .. first + 8 of the little-endian bit string in data.
uint16_t nineBits(const uint8_t* data, int first)
{
    const int byte = first / 8;
    // A shift of up to 7 plus nine bits fits the 16-bit window, so two bytes are enough. For first
    // 45 the window starts at byte 5 and is shifted by 5.
    const unsigned window = data[byte] | (static_cast<unsigned>(data[byte + 1]) << 8);
    return static_cast<uint16_t>((window >> (first % 8)) & 0x1FFU);
}

int32_t flagValue(uint8_t byte) { return byte <= 1 ? byte : 2; }

int32_t auxStateReport(int32_t auxState)
{
    switch (auxState) {
    case 0:
        return 2;
    case 1:
        return 0;
    case 2:
        return 1;
    default:
        return auxState; // values above 2 are reported as they are
    }
}

// The operands are promoted to int, so a falling value gives a negative difference, not a wrapped
// one. From 350, 341 is no change and 340 is.
bool differsByMoreThanNine(uint16_t now, uint16_t last) { return std::abs(now - last) > 9; }

void writeLastTpm(int value)
{
    setLastTpmText(std::to_string(value).c_str());
}

// Whether the partner pair, the flags, the status or an aux value changed since the last report.
bool trackedValuesChanged(const VatStatus& record, const VatStatus& last)
{
    // Run times and the vat average are not compared, so a change in them waits for an event with
    // another cause.
    return record.flagA != last.flagA || record.flagB != last.flagB || record.status != last.status ||
           record.auxWord != last.auxWord || record.auxState != last.auxState ||
           record.auxByte != last.auxByte;
}

bool anyTempChanged(const VatStatus& record, const VatStatus& last)
{
    // last holds the temperatures of the last event, so a slow drift adds up until it passes 9.
    return differsByMoreThanNine(record.temp2, last.temp2) || differsByMoreThanNine(record.temp1, last.temp1) ||
           differsByMoreThanNine(record.temp3, last.temp3) || differsByMoreThanNine(record.temp4, last.temp4);
}

void sendFrypotStatus(const VatStatus& record, int position, int frypotId)
{
    const uint8_t uiIndex = static_cast<uint8_t>(position / 2);
    FrypotStatusReport report{};
    report.canCommLost = isCanCommLost();
    report.frypotId = frypotId;
    report.status = record.status;
    report.temp2 = record.temp2;
    report.temp1 = record.temp1;
    report.temp3 = record.temp3;
    report.temp4 = record.temp4;
    report.flagA = record.flagA;
    report.flagB = record.flagB;
    report.auxWord = record.auxWord;
    report.auxByte = record.auxByte;
    report.auxState = auxStateReport(record.auxState);
    report.runTime1 = record.runTime1;
    report.runTime2 = record.runTime2;
    report.tpm = record.tpm;
    // Both positions of a UI read the same slot: position 5 gives index 2, the slot of UI 3. A
    // position without a frypot reports 0.
    report.vatAverage = validFrypotId(frypotId) ? vatAverageValue[uiIndex] : 0;
    report.predOilTpm = record.predOilTpm;
    report.daysToDiscard = record.daysToDiscard;
    report.voqsUpdate = record.voqsUpdate;
    report.fibResetStatus = record.fibResetStatus;
    modelSinks().frypotStatus(report);
}

} // namespace

// Several codes share one internal status, so the received code cannot be recovered from the
// record: 4 and 12 both become 2, 6 and 11 both become 4.
int32_t mapVatStatusCode(uint8_t code)
{
    switch (code) {
    case 0:
        return 7;
    case 1:
        return 8;
    case 2:
        return 1;
    case 3:
    case 4:
    case 5:
    case 12:
        return 2;
    case 6:
    case 8:
    case 11:
        return 4;
    case 7:
        return 5;
    case 9:
        return 3;
    case 10:
        return 6;
    default:
        return static_cast<int8_t>(code); // 13..127 unchanged, 128..255 negative
    }
}

void sendvatstatusruntimepacket(int position)
{
    if (!validPosition(position)) {
        return;
    }
    // The mutex must be recursive, since storeVoqsValue, updateVatPairOilQuality and
    // updateFibResetStatus call this with it held.
    FryerModelLock lock(fryerModelMutex());
    VatStatus& record = vatStatus[position];
    VatStatus& last = lastSentVatStatus[position];
    const int id = getVatIdAtPosition(position);

    // A full vat's partner is the empty first position of its UI.
    std::array<int32_t, 2> partner{2, 2};
    if (position % 2 == 1 && getVatIdAtPosition(position - 1) == 0) {
        partner = {vatStatus[position - 1].flagA, vatStatus[position - 1].flagB};
    }
    const bool tempChanged = anyTempChanged(record, last);
    bool changed = false;
    if (trackedValuesChanged(record, last)) {
        changed = true;
        vatStatusRepeatCount[position] = 0;
    }
    if (partner != lastSentPartnerFlags[position]) {
        changed = true;
    }
    // Taken now because both status fields are rewritten further down.
    const bool closeLanes = record.status == 7 && last.status == 3;

    // The first rule that applies decides.
    const int32_t status = record.status;
    // Statuses 1, 4 and 8 report a temperature step at once; status 3 waits for the fifth check
    // that sees one. Until an event goes out the old temperatures stay in last, so a lasting step
    // is counted again at each check.
    if ((status == 1 || status == 4 || status == 8) && tempChanged) {
        changed = true;
        vatStatusRepeatCount[position] = 0;
    } else if (status == 3 && tempChanged) {
        if (++vatStatusRepeatCount[position] >= 5) {
            changed = true;
            vatStatusRepeatCount[position] = 0;
        }
    } else if (record.voqsUpdate == 1) {
        changed = true;
        vatStatusRepeatCount[position] = 0;
        // Scaled in the record itself: 185 becomes 18. Clearing voqsUpdate at the end keeps the
        // next check from dividing again.
        record.predOilTpm /= 10;
    } else if (record.fibResetStatus != 0) {
        changed = true;
    }

    // OFF to READY raises the frypot's flag for the error check and arms that check; status 6
    // lowers the flag again.
    if (status == 2 && last.status == 7) {
        LOG_INFO("previous frypot status is OFF and current vat sttaus is READY........");
        if (validFrypotId(id)) {
            vatReadyFlags[id - 1] = 1;
        }
        queuePrevErrRepeatFlags();
        armVatReadyErrorCheck();
    } else if (status == 6 && validFrypotId(id)) {
        vatReadyFlags[id - 1] = 0;
    }

    // The record is rewritten before the event is built, so 7 goes out as 0 and 8 as 1. last keeps
    // the internal code, so a further frame with the same status is no change and the next check
    // can recognise a move from 7 to 2.
    if (status == 7) {
        last.status = 7;
        record.status = 0;
    } else if (status == 8) {
        last.status = 8;
        record.status = 1;
    } else if (status >= 0 && status <= 6) {
        last.status = status;
    }

    // Values up to 10 are ignored and leave last.tpm as it was. An accepted new value causes an
    // event by itself and is stored for the frypot.
    if (record.tpm > 10 && record.tpm != last.tpm) {
        changed = true;
        last.tpm = record.tpm;
        writeLastTpm(record.tpm);
        if (validFrypotId(id)) {
            char tpmText[20];
            std::snprintf(tpmText, sizeof tpmText, "%d", record.tpm);
            storeLastTpm(id, tpmText);
        }
    } else {
        // The last TPM text is set without naming a position, so a check puts its own position's
        // value there even when there is no new reading.
        writeLastTpm(last.tpm);
    }

    if (changed) {
        // A move from 3 to 7 is a status change, so changed is already set in that case. The open
        // cooks are cancelled before the status event goes out.
        if (closeLanes) {
            cancelOpenCooks(id, position / 2);
        }
        sendFrypotStatus(record, position, id);
        last.temp1 = record.temp1;
        last.temp2 = record.temp2;
        last.temp3 = record.temp3;
        last.temp4 = record.temp4;
        last.flagA = record.flagA;
        last.flagB = record.flagB;
        last.auxWord = record.auxWord;
        last.auxByte = record.auxByte;
        last.auxState = record.auxState;
        lastSentPartnerFlags[position] = partner;
    }
    // Both are one-shot requests and are cleared whether or not an event went out.
    record.voqsUpdate = 0;
    record.fibResetStatus = 0;
}

bool storeVoqsValue(int position, int32_t predOilTpm, int32_t daysToDiscard)
{
    if (!validPosition(position)) {
        return false;
    }
    // Holding the lock over store and check keeps the timer's check from using up voqsUpdate in
    // between.
    FryerModelLock lock(fryerModelMutex());
    vatStatus[position].predOilTpm = predOilTpm;
    vatStatus[position].daysToDiscard = daysToDiscard;
    vatStatus[position].voqsUpdate = 1;
    sendvatstatusruntimepacket(position);
    return true;
}

void processVatTemperaturesMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x00F);
    if (p < 0) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    VatStatus& first = vatStatus[p];
    VatStatus& second = vatStatus[p + 1];
    // The two vats alternate in nine-bit fields, and temp3 comes before temp2. The last field ends
    // at bit 53, inside the seventh byte.
    first.temp1 = nineBits(frame.data, 0);
    second.temp1 = nineBits(frame.data, 9);
    first.temp3 = nineBits(frame.data, 18);
    second.temp3 = nineBits(frame.data, 27);
    first.temp2 = nineBits(frame.data, 36);
    second.temp2 = nineBits(frame.data, 45);
}

void processVatExtraTemperatureMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x015);
    if (p < 0) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    vatStatus[p].temp4 = nineBits(frame.data, 0);
    vatStatus[p + 1].temp4 = nineBits(frame.data, 9);
}

void processVatStatusMessage(canid_t canId, uint8_t leftStatus, uint8_t rightStatus)
{
    setUiVatStatus(static_cast<uint16_t>(canId), mapVatStatusCode(leftStatus), mapVatStatusCode(rightStatus));
}

void setVatPairStatus(int firstPosition, int32_t statusLeft, int32_t statusRight)
{
    if (!validPosition(firstPosition) || !validPosition(firstPosition + 1)) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    vatStatus[firstPosition].status = statusLeft;
    vatStatus[firstPosition + 1].status = statusRight;
}

void processVatFlagsMessage(const struct can_frame& frame)
{
    const uint8_t ui = uiBitToNumber(frame.data[0]);
    if (ui == 0) {
        return;
    }
    const int p = 2 * (ui - 1);
    FryerModelLock lock(fryerModelMutex());
    vatStatus[p].flagA = flagValue(frame.data[1]);
    vatStatus[p + 1].flagA = flagValue(frame.data[2]);
    vatStatus[p].flagB = flagValue(frame.data[3]);
    vatStatus[p + 1].flagB = flagValue(frame.data[4]);
}

void processVatAuxStateMessage(const struct can_frame& frame)
{
    const uint8_t ui = uiNumberFromMask(frame.data[0]);
    if (ui > kMaxUis) {
        return;
    }
    const uint8_t selector = frame.data[0] >> 6;
    // The top two bits pick the vat. 0x44 has UI bit 0x04, so UI 3, and selector 1, so position 4;
    // 0x84 has selector 2 and goes to position 5.
    const int p = 2 * (ui - 1) + ((selector == 1 || selector == 3) ? 0 : 1);
    FryerModelLock lock(fryerModelMutex());
    vatStatus[p].auxState = frame.data[1];
}

void processVatAuxByteMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x033);
    if (p < 0) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    if (getVatIdAtPosition(p) != 0) {
        // The byte is sign-extended before it is stored unsigned: 5 stays 5, 0xFE becomes 65534.
        // An empty first position is left alone.
        vatStatus[p].auxByte = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(frame.data[6])));
    }
    vatStatus[p + 1].auxByte = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(frame.data[7])));
}

void processVatAuxWordMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x24D);
    if (p < 0) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    vatStatus[frame.data[0] == 0 ? p : p + 1].auxWord = bigEndian16(&frame.data[5]);
}

void processVatAverageMessage(const struct can_frame& frame)
{
    const uint8_t ui = uiNumberFromMask(frame.data[0]);
    if (ui > kMaxUis || frame.data[1] != 1) {
        return; // an unknown UI is never used as an index
    }
    // Zero bytes count as no reading. 20, 0, 22, 0, 25 give 67 / 3 = 22, and five zeros give 0
    // without a division.
    int sum = 0;
    int count = 0;
    for (int i = 2; i <= 6; ++i) {
        if (frame.data[i] != 0) {
            sum += frame.data[i];
            ++count;
        }
    }
    setVatAverageValue(ui, static_cast<uint8_t>(count == 0 ? 0 : sum / count));
}

void setVatAverageValue(int slot, uint8_t value)
{
    if (slot < 1 || slot > kVatPositions) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    vatAverageValue[slot - 1] = value;
}

void processTpmStatusMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x178);
    if (p >= 0) {
        updateVatPairOilQuality(frame, p);
    }
}

void updateVatPairOilQuality(const struct can_frame& frame, int firstPosition)
{
    if (!validPosition(firstPosition) || !validPosition(firstPosition + 1)) {
        return;
    }
    auto oilStateOf = [](uint8_t tpmStateByte, uint8_t oilByte) {
        // States 0, 2 and above give 3, no oil state, whatever the oil byte says. State 1 with oil
        // byte 2 gives 2, and an oil byte of 9 is capped to 3.
        int32_t tpmState = static_cast<int8_t>(tpmStateByte);
        if (tpmState > 2) {
            tpmState = 2;
        }
        if (tpmState == 0 || tpmState == 2) {
            return int32_t{3};
        }
        const int32_t oil = static_cast<int8_t>(oilByte);
        return oil > 3 ? int32_t{3} : oil;
    };
    FryerModelLock lock(fryerModelMutex());
    const int p = firstPosition;
    vatStatus[p].tpm = bigEndian16(&frame.data[1]);
    vatStatus[p].oilState = oilStateOf(frame.data[0], frame.data[6]);
    vatStatus[p + 1].tpm = bigEndian16(&frame.data[4]);
    vatStatus[p + 1].oilState = oilStateOf(frame.data[3], frame.data[7]);
    // With type 3 the records and oil states are still updated; only the immediate checks are
    // skipped.
    const bool runChecks = getSoftwareType() != 3;
    // The first position counts only when it holds a frypot; the second is used by split and full
    // vats alike and is handled without a test.
    if (getVatIdAtPosition(p) != 0) {
        updateVatOilState(p);
        if (runChecks) {
            sendvatstatusruntimepacket(p);
        }
    }
    updateVatOilState(p + 1);
    if (runChecks) {
        sendvatstatusruntimepacket(p + 1);
    }
}

void processRunTimeStatusMessage(const struct can_frame& frame)
{
    const int p = familyFirstPosition(frame.can_id, 0x180);
    if (p < 0) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    // The second vat comes first in this frame. Run times cause no event themselves and go out
    // with the next one.
    vatStatus[p + 1].runTime1 = bigEndian16(&frame.data[0]);
    vatStatus[p + 1].runTime2 = bigEndian16(&frame.data[2]);
    vatStatus[p].runTime1 = bigEndian16(&frame.data[4]);
    vatStatus[p].runTime2 = bigEndian16(&frame.data[6]);
    if (getVatIdAtPosition(p) != 0) {
        updateVatOilState(p);
    }
    updateVatOilState(p + 1);
}

void updateFibResetStatus(const struct can_frame& frame)
{
    const uint8_t ui = uiBitToNumber(frame.data[0]);
    if (ui == 0) {
        return;
    }
    int p = 2 * (ui - 1);
    // A full vat sits at the second position, so for UI 2 the index moves from 2 to 3.
    if (getVatIdAtPosition(p) == 0) {
        ++p;
    }
    FryerModelLock lock(fryerModelMutex());
    vatStatus[p].fibResetStatus = frame.data[1];
    LOG_INFO("New FIB reset status received UI = %d, status = %d", ui, frame.data[1]);
    sendvatstatusruntimepacket(p);
}

uint8_t uiBitToNumber(uint8_t bit)
{
    for (uint8_t ui = 1; ui <= kMaxUis; ++ui) {
        if (bit == (1U << (ui - 1))) {
            return ui;
        }
    }
    return 0;
}

uint8_t uiNumberToBit(uint8_t number)
{
    return number >= 1 && number <= kMaxUis ? static_cast<uint8_t>(1U << (number - 1)) : 0;
}

uint8_t uiNumberFromMask(uint8_t byte)
{
    const uint8_t ui = uiBitToNumber(byte & 0x3F);
    return ui == 0 ? 7 : ui;
}

uint8_t getUiVatPositionNo(uint8_t uiBit, uint8_t which)
{
    const uint8_t ui = uiBitToNumber(uiBit);
    if (ui == 0 || which > 1) {
        return 0;
    }
    FryerModelLock lock(fryerModelMutex());
    const int uis = getNumberOfUis();
    for (int p = 0; p < 2 * uis && p + 1 < kVatPositions; p += 2) {
        // The UI is looked up in the records, which carry uiNo 0 until assignVatPositions has run;
        // until then the answer is 0.
        if (vatStatus[p].uiNo == ui) {
            return vatStatus[p + which].positionNo;
        }
    }
    return 0;
}

void assignVatPositions()
{
    FryerModelLock lock(fryerModelMutex());
    const int uis = getNumberOfUis();
    for (int i = 0; i < uis && i < kMaxUis; ++i) {
        VatStatus& first = vatStatus[2 * i];
        VatStatus& second = vatStatus[2 * i + 1];
        // Only the configured UIs are numbered; i = 2 gives UI 3 with position numbers 5 and 6.
        // Readings already in the record are kept, but the status goes back to 0.
        first.status = 0;
        second.status = 0;
        first.uiNo = static_cast<uint8_t>(i + 1);
        first.side = 0;
        first.positionNo = static_cast<uint8_t>(2 * i + 1);
        second.uiNo = static_cast<uint8_t>(i + 1);
        second.side = 1;
        second.positionNo = static_cast<uint8_t>(2 * i + 2);
        LOG_INFO("value of VATID is %d %d\n", first.positionNo, second.positionNo);
    }
}

void updateVatOilState(int position)
{
    if (!validPosition(position)) {
        return;
    }
    FryerModelLock lock(fryerModelMutex());
    // 3 is skipped so that a frame without an oil state keeps the frypot's last known one. An
    // empty position writes slot 0, which is no valid frypot id.
    if (vatStatus[position].oilState != 3) {
        vatOilState[getVatIdAtPosition(position)] = vatStatus[position].oilState;
    }
}

VatStatus getVatStatusSnapshot(int position)
{
    if (!validPosition(position)) {
        return VatStatus{};
    }
    FryerModelLock lock(fryerModelMutex());
    return vatStatus[position];
}

int32_t getVatOilState(int frypotId)
{
    if (frypotId < 0 || frypotId >= kFrypotSlots) {
        return 3;
    }
    FryerModelLock lock(fryerModelMutex());
    return vatOilState[frypotId];
}

int16_t getVatReadyFlag(int frypotId) { return validFrypotId(frypotId) ? vatReadyFlags[frypotId - 1].load() : 0; }

void clearVatReadyFlag(int frypotId)
{
    if (validFrypotId(frypotId)) {
        vatReadyFlags[frypotId - 1] = 0;
    }
}

void resetVatStatusForTests()
{
    FryerModelLock lock(fryerModelMutex());
    vatStatus.fill(VatStatus{});
    lastSentVatStatus.fill(VatStatus{});
    vatStatusRepeatCount.fill(0);
    lastSentPartnerFlags.fill({0, 0});
    vatOilState.fill(3);
    vatAverageValue.fill(0);
    for (auto& flag : vatReadyFlags) {
        flag = 0;
    }
    setLastTpmText("");
}

void setUiVatStatus(uint16_t canId, int32_t statusLeft, int32_t statusRight)
{
    if (canId < 0x01B || canId > 0x020) {
        return;
    }
    // 0x01D is the third id of the range and gives positions 4 and 5.
    setVatPairStatus(2 * (canId - 0x01B), statusLeft, statusRight);
}
