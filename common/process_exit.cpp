/*
 * Empties the stdio buffers by hand first, because _exit would drop their unwritten text.
 */
#include "process_exit.h"

#include <cstdio>
#include <unistd.h>

void processExit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}
