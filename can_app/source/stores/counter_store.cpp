#include "stores/counter_store.h"

// Placeholder until the counter store is built.
int canlog_db_and_table_create() { return 1; }
int vacuumCanDb() { return 1; }
void closeCanDb() {}

// Placeholder until the counter store is built.
int updateAwsTable(int, int, ...) { return 1; }
