// The lock of the fryer model.
//
// The model (vat records and their companion tables, the fryer status, the oil configuration,
// cook lanes and menu names) is written by the CAN receive thread and read and written by the
// timer and the D-Bus listener. Every handler and every check takes this lock for its whole run;
// it is recursive because a handler runs checks that take it again.
//
// Lock order, never taken the other way round:
//   1. fryerModelMutex()
//   2. the error mirror lock (error store)
//   3. the store locks (counter store, error store, update-state store)
// Leaf locks hold nothing else while taken: the system-configuration record lock, the last-TPM
// text lock, the event sink lock, and the error-check timer's and sink's locks. The layout
// entries and the READY flags are atomics.
#pragma once

#include <mutex>

std::recursive_mutex& fryerModelMutex();

using FryerModelLock = std::lock_guard<std::recursive_mutex>;
