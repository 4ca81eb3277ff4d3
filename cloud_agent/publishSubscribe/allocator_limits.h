// The allocator's settings of the agent, so its memory stays flat however long it runs.
#pragma once

// Call first in main, before any other thread starts.
void limitAllocatorGrowth();
