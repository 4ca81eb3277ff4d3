#include "model/filtration.h"

// Placeholder until filtration tracking is built.
void processFiltrationMessage(const struct can_frame&) {}
void processFiltrationStepMessage(const struct can_frame&) {}
void processFilterModeMessage(const struct can_frame&) {}
void processFilterExtraMessage(const struct can_frame&) {}
void resetFilterMode() {}
void endTrackedFiltration() {}

int isFiltrationActive() { return 0; }
