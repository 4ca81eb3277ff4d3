/*
 * Keeps the software versions that the boards of each UI report and passes stored versions on to
 * that UI's frypots through the boardSwVersion sink. A request round starts with
 * clearUiSwVersionFlags, incoming messages then set bits in the UI's record, and
 * isUiSwVersionComplete tells when the round is done. A UIB version also feeds setSoftwareType.
 * The model mutex guards the records and the SIB flags; the FIB flag is a separate atomic.
 */
#include "model/sw_versions.h"

#include "common/log.h"
#include "config/fryer_config.h"
#include "model/model_lock.h"
#include "model/model_sinks.h"

#include <atomic>

namespace {

constexpr int numberOfUis = 6;

std::atomic<bool> fibVersionReceived{false};

UiBoardVersions boardVersions[numberOfUis];
// One pair of flags serves all UIs; it remembers which SIB halves have reported and is cleared
// when a SIB bit is set.
uint8_t sibFirstReported = 0;
uint8_t sibSecondReported = 0;

void store(uint8_t target[3], uint8_t major, uint8_t minor, uint8_t build)
{
    target[0] = major;
    target[1] = minor;
    target[2] = build;
}

// The fragment for the frypot of one position, when the position holds one.
void sendForPosition(int position, int boardIndex, const uint8_t version[3])
{
    // An id of 0 marks a position without a frypot. A full vat leaves the first position of its UI
    // empty, so only the second one sends.
    const int frypotId = getVatIdAtPosition(position);
    if (frypotId != 0)
        modelSinks().boardSwVersion(frypotId, boardIndex, version);
}

// The fragment for each frypot of the UI whose first position is p.
void sendForUi(int p, int boardIndex, const uint8_t version[3])
{
    sendForPosition(p, boardIndex, version);
    sendForPosition(p + 1, boardIndex, version);
}

} // namespace

void processUiVersionMessage(uint8_t major, uint8_t minor, uint8_t build, uint8_t ui, uint8_t boardCode)
{
    LOG_INFO("UInum : %d board num %d Major %d Minor %d Dev %d", ui, boardCode, major, minor, build);
    if (ui < 1 || ui > numberOfUis)
        return;
    if (major != 0 && boardCode == 1)
        setSoftwareType(major); // may end the cloud agent: not under the model lock

    FryerModelLock lock(fryerModelMutex());
    UiBoardVersions& record = boardVersions[ui - 1];
    // UI 3 has positions 4 and 5. The lock is held through the sink calls below, so other threads
    // see the version and its received bit change together.
    const int p = 2 * (ui - 1);
    if (major != 0) {
        switch (boardCode) {
        case 1:
            store(record.uib, major, minor, build);
            sendForUi(p, 2, record.uib);
            record.received |= kUibReceived;
            break;
        case 2:
            store(record.vib, major, minor, build);
            sendForUi(p, 5, record.vib);
            record.received |= kVibReceived;
            break;
        case 4:
            store(record.sibFirst, major, minor, build);
            // A SIB belongs to one vat, so its version goes to one position, and the received bit
            // waits for the test after the switch.
            sendForPosition(p, 3, record.sibFirst);
            sibFirstReported = 1;
            break;
        case 8:
            store(record.sibSecond, major, minor, build);
            sendForPosition(p + 1, 4, record.sibSecond);
            sibSecondReported = 1;
            break;
        case 16:
            store(record.bib, major, minor, build);
            sendForUi(p, 7, record.bib);
            record.received |= kBibReceived;
            break;
        default:
            break;
        }
    }
    // A full vat has only the second SIB; a split UI needs both.
    const bool split = getVatIdAtPosition(p) != 0;
    if (sibSecondReported != 0 && (!split || sibFirstReported != 0)) {
        record.received |= kSibReceived;
        sibFirstReported = 0;
        sibSecondReported = 0;
    }
}

bool isFibVersionReceived()
{
    return fibVersionReceived.load();
}

void setFibVersionReceived(bool value)
{
    fibVersionReceived.store(value);
}

void clearUiSwVersionFlags(int uiIndex)
{
    if (uiIndex < 0 || uiIndex >= numberOfUis)
        return;
    FryerModelLock lock(fryerModelMutex());
    // The stored versions stay readable; only the bits of the round start over.
    boardVersions[uiIndex].received = 0;
}

int isUiSwVersionComplete(int uiIndex)
{
    if (uiIndex < 0 || uiIndex >= numberOfUis)
        return 0;
    FryerModelLock lock(fryerModelMutex());
    return boardVersions[uiIndex].received == (kUibReceived | kVibReceived | kSibReceived) ? 1 : 0;
}

UiBoardVersions getUiBoardVersions(int uiIndex)
{
    if (uiIndex < 0 || uiIndex >= numberOfUis)
        return UiBoardVersions{};
    FryerModelLock lock(fryerModelMutex());
    return boardVersions[uiIndex];
}

void resetSwVersionsForTests()
{
    // The FIB flag keeps its value here.
    FryerModelLock lock(fryerModelMutex());
    for (UiBoardVersions& record : boardVersions)
        record = UiBoardVersions{};
    sibFirstReported = 0;
    sibSecondReported = 0;
    resetSoftwareTypeForTests();
}
