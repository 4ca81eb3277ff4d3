// Batch upload of the store in data mode 1 (filled in with the batch work).
#pragma once

void readAndPublishLogDb();
