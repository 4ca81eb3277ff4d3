#!/usr/bin/python3
"""The board's canbridge (ARM, under qemu-user): the start-up against the simulated fryer exactly
as the native test checks it (requests in order and rhythm, events, heartbeat, end on SIGTERM)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools/e2e"))
sys.path.insert(0, os.path.join(HERE, "../e2e"))
import gwtest  # noqa: E402
from test_canbridge_startup import StartupTest  # noqa: E402,F401  (the case runs here as it is)

if __name__ == "__main__":
    if not gwtest.EMULATOR:
        print("SKIP: GW_EMULATOR names no emulator for the board build's programs")
        sys.exit(77)
    gwtest.main()
