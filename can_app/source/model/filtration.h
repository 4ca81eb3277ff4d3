// Filtration tracking: one tracked filtration operation for the whole fryer, its filterCycle
// and disposeFiltration events and the filtration counts of the counter store.
#pragma once

#include <cstdint>
#include <linux/can.h>

// Frame handlers, on the CAN receive thread.
void processFiltrationMessage(const struct can_frame& frame);     // 0x025 FILTRATION
void processFiltrationStepMessage(const struct can_frame& frame); // 0x026 FILTRATION_STEP
void processFilterModeMessage(const struct can_frame& frame);     // 0x193 FILTER_MODE
void processFilterExtraMessage(const struct can_frame& frame);    // 0x1E0 FILTER_EXTRA

// Step states of sendfilterpacket.
enum FilterStepState : int {
    kFilterStarted = 0,
    kFilterAccepted = 1,
    kFilterCompleted = 2,
    kFilterCanceled = 3,
    kFilterModeAccepted = 11,
    kFilterCanceledInMode1 = 12,
    kFilterOtherSubStep = 13,
};
inline constexpr int kNoFilterType = -1;
inline constexpr int kOilDisposal = 5;

// The reporting core: counts, the duration clock, and the events of one step state.
void sendfilterpacket(uint8_t positionNo, int filterType, int stepState);
// Filter type of the tracked operation for its sub-steps; kNoFilterType when none.
int getFilterCycleType(uint8_t state);

void setFilterMode(uint8_t positionNo, uint8_t modeCode);
void resetFilterMode(int value = 0);
void setFilterExtraValue(int8_t value);
int getFilterMode();
// The dispatcher's FILTRATION_END with data[2] = 1: nothing tracked, flags cleared.
void endTrackedFiltration();
// 1 while an operation is tracked (read by the timer thread).
int isFiltrationActive();

void resetFiltrationForTests();
