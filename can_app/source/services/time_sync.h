// Time synchronisation by SNTP.
#pragma once

// Placeholders until the time synchronisation is built.
bool isTimeSynced();
void updateUtcDateAndTime();
