// What the fryer model tells the layers above it: the event texts and shadow fragments of
// what changed, and the TPM round it asks for. main wires them before the threads start;
// an unset sink does nothing.
#pragma once

#include <cstdint>

// The frypotStatus event of one frypot, in text order.
struct FrypotStatusReport {
    int canCommLost, frypotId, status, temp2, temp1, temp3, temp4, flagA, flagB, auxWord, auxByte,
        auxState, runTime1, runTime2, tpm, vatAverage, predOilTpm, daysToDiscard, voqsUpdate,
        fibResetStatus;
};

namespace modelsink {
template <typename... Args>
void nothing(Args...)
{
}
inline std::int64_t noEpoch()
{
    return 0;
}
} // namespace modelsink

struct ModelSinks {
    void (*frypotStatus)(const FrypotStatusReport& report) = modelsink::nothing;
    void (*fryerStatus)(const int32_t fields[9]) = modelsink::nothing;
    void (*filterCycle)(int frypotId, int filterType, int stepReport, std::int64_t durationSec, int oilState,
                        int filterExtra, int filterMode) = modelsink::nothing;
    void (*disposeFiltration)(int frypotId, int completed, std::int64_t durationSec, const char* prevDisposeDate,
                              int cooksCompleted, int filtersCompleted, const char* lastTpm,
                              int filtersCanceled) = modelsink::nothing;
    void (*cooking)(int frypotId, int lanePosition, int menuItem, const char* menuItemName, int cookState,
                    int cookValue, int temp1, int temp2, int temp3, int temp4, std::int64_t durationSec,
                    const char* lastTpm) = modelsink::nothing;
    void (*boardSwVersion)(int frypotId, int boardIndex, const uint8_t version[3]) = modelsink::nothing;
    void (*commissioningDate)(uint8_t uiNumber, uint8_t byte1, uint8_t byte2, uint8_t byte3) = modelsink::nothing;
    void (*jibEmpty)(int jibEmpty) = modelsink::nothing;
    void (*oqsOilType)(const char* oilType) = modelsink::nothing;
    void (*oilConfig)(int freshOilType, int atoReport, int wasteOilType, int energyType) = modelsink::nothing;
    void (*totalFrypots)(int totalFrypots) = modelsink::nothing;
    void (*frypotType)(int frypotId, int frypotType) = modelsink::nothing;
    void (*valveNumber)(uint8_t uiNumber, uint8_t valveNumber) = modelsink::nothing;
    // An oil disposal ended: the TPM values are asked for again.
    void (*tpmRoundNeeded)() = modelsink::nothing;
    // EPOCH of the events; the cook and filtration clocks read it too.
    std::int64_t (*epochNow)() = modelsink::noEpoch;
};

void setModelSinks(const ModelSinks& sinks);
const ModelSinks& modelSinks();
