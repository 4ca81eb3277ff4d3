// File steps of start-up, done as file-system operations rather than shell commands.
#pragma once

// The board's own time service is switched off for good: this program sets the clock.
void retireBoardTimeService();

// Update files left from an earlier run are dropped without any event.
void emptyUpdateFolders();

// Copies the system time-zone table for outside readers when the copy is missing.
void copyZoneTable();
