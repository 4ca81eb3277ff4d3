// What the fryer model tells the layers above it: the event texts and shadow fragments of
// what changed, and the TPM round it asks for. main wires them before the threads start;
// an unset sink does nothing.
#pragma once

#include <cstdint>

#include "common/sink_default.h"

// The frypotStatus event of one frypot, in text order.
struct FrypotStatusReport {
    int canCommLost, frypotId, status, temp2, temp1, temp3, temp4, flagA, flagB, auxWord, auxByte,
        auxState, runTime1, runTime2, tpm, vatAverage, predOilTpm, daysToDiscard, voqsUpdate,
        fibResetStatus;
};

struct ModelSinks {
    void (*frypotStatus)(const FrypotStatusReport& report) = sinkdefault::nothing;
    void (*fryerStatus)(const int32_t fields[9]) = sinkdefault::nothing;
    void (*filterCycle)(int frypotId, int filterType, int stepReport, std::int64_t durationSec, int oilState,
                        int filterExtra, int filterMode) = sinkdefault::nothing;
    void (*disposeFiltration)(int frypotId, int completed, std::int64_t durationSec, const char* prevDisposeDate,
                              int cooksCompleted, int filtersCompleted, const char* lastTpm,
                              int filtersCanceled) = sinkdefault::nothing;
    void (*cooking)(int frypotId, int lanePosition, int menuItem, const char* menuItemName, int cookState,
                    int cookValue, int temp1, int temp2, int temp3, int temp4, std::int64_t durationSec,
                    const char* lastTpm) = sinkdefault::nothing;
    void (*boardSwVersion)(int frypotId, int boardIndex, const uint8_t version[3]) = sinkdefault::nothing;
    void (*commissioningDate)(uint8_t uiNumber, uint8_t byte1, uint8_t byte2, uint8_t byte3) = sinkdefault::nothing;
    void (*jibEmpty)(int jibEmpty) = sinkdefault::nothing;
    void (*oqsOilType)(const char* oilType) = sinkdefault::nothing;
    void (*oilConfig)(int freshOilType, int atoReport, int wasteOilType, int energyType) = sinkdefault::nothing;
    void (*totalFrypots)(int totalFrypots) = sinkdefault::nothing;
    void (*frypotType)(int frypotId, int frypotType) = sinkdefault::nothing;
    void (*valveNumber)(uint8_t uiNumber, uint8_t valveNumber) = sinkdefault::nothing;
    // An oil disposal ended: the TPM values are asked for again.
    void (*tpmRoundNeeded)() = sinkdefault::nothing;
    // EPOCH of the events; the cook and filtration clocks read it too.
    std::int64_t (*epochNow)() = sinkdefault::nothing;
};

void setModelSinks(const ModelSinks& sinks);
const ModelSinks& modelSinks();
