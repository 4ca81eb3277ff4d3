/*
 * Creates the mutex on first use, so static initialization order cannot matter.
 */
#include "model/model_lock.h"

std::recursive_mutex& fryerModelMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
