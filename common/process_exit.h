#pragma once

// Ends the process from any thread: flushes the log and exits with status (as exit() would
// report it, -1 reaching the parent as 255) without running static destructors while other
// threads still use them.
[[noreturn]] void processExit(int status);
