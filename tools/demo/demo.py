#!/usr/bin/python3
"""The demo, run inside tools/sandbox/sandbox.sh: a private system bus, the fryer simulator on
the virtual CAN bus, and canbridge on its embedded defaults; prints every event text canbridge
sends on the event signal until Ctrl-C.

  demo.py BUILD_DIR
"""
import os
import sys
import time

os.environ["GW_BUILD_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import gwtest  # noqa: E402

# Two boards; the first one's vats change state now and then, so the model has news to tell.
FRYER = {
    "uis": [{}, {}],
    "periodic": [
        {"every": 7.0, "frames": ["01B#0004000400000000"]},
        {"every": 11.0, "frames": ["01B#0002000200000000"]},
    ],
}


def main():
    env = gwtest.Environment()
    env.prepare("demo")
    try:
        env.write_fixtures(number_of_ui=2, version="1.2.3")
        events = env.start_listener()
        env.start_sim(FRYER)
        canbridge = env.start_canbridge()
        print("canbridge is running (log: %s); event texts follow. Ctrl-C ends the demo." % canbridge.log.path,
              flush=True)
        shown = 0
        while canbridge.alive():
            lines = events.lines()
            for line in lines[shown:]:
                print(line, flush=True)
            shown = len(lines)
            time.sleep(0.2)
        print("canbridge ended with status %s" % canbridge.proc.returncode, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
