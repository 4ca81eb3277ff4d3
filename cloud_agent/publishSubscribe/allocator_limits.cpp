#include "publishSubscribe/allocator_limits.h"

#include <malloc.h>

namespace {

// Blocks of at least this size are mapped on their own and returned whole when freed; free
// memory above it at the top of the heap goes back to the system.
constexpr int mappedBlockBytes = 128 * 1024;

} // namespace

void limitAllocatorGrowth()
{
#ifdef __GLIBC__
    // Each thread that allocates would get an arena of its own, and each keeps the pieces of its
    // largest moment (a store purge, a TLS handshake, a download) however little it holds later:
    // the agent's threads mostly wait, so one arena costs nothing in speed.
    mallopt(M_ARENA_MAX, 1);
    // Fixed limits: by default each large block freed raises both, and the blocks of the next
    // large moment then stay in the heap for good.
    mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, mappedBlockBytes);
#endif
}
