// Filtration tracking.
#pragma once

#include <linux/can.h>

void processFiltrationMessage(const struct can_frame& frame);
void processFiltrationStepMessage(const struct can_frame& frame);
void processFilterModeMessage(const struct can_frame& frame);
void processFilterExtraMessage(const struct can_frame& frame);
void resetFilterMode();
void endTrackedFiltration();

// Placeholder until filtration tracking is built: 1 while an operation is tracked.
int isFiltrationActive();
