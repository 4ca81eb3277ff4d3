// Batch upload of the store in data mode 1: the rows of AWS_TABLE dumped by the sqlite3 tool,
// packed into a tar.gz archive and POSTed to BATCH_UPLOAD_URL; the rows it covered are deleted
// once the cloud took the batch.
#pragma once

#include <cstddef>

namespace batchpaths {
inline constexpr const char* dump = "/opt/pellor/can_app/db/logdbbkp.txt";
inline constexpr const char* archive = "/opt/pellor/can_app/db/logdbbkp.tar.gz";
} // namespace batchpaths

// One batch; the drain goes on whatever happens.
void readAndPublishLogDb();

// POSTs the archive: 0 the cloud took it (HTTP 2xx), -1 not.
int uplaodbatchmodedata(const char* address);

// Reply handler: the reply is read and dropped; 0 (the transfer fails) for a piece over 8192 bytes.
size_t write_resp(const char* piece, size_t size, size_t count);

// Deletes the rows the batch covered: firstCount rows when it began.
void delPublishedRecords(int firstCount);
