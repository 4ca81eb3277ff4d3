// Per-frypot counters (canlog.db).
#pragma once

int canlog_db_and_table_create();
int vacuumCanDb();
void closeCanDb();

// Placeholder until the counter store is built: "UPDATE AWS_TABLE set" with `count` / 2
// column names followed by as many values (texts).
int updateAwsTable(int frypotId, int count, ...);
