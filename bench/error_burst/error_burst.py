#!/usr/bin/python3
"""error_burst.py [--count N] [--gap S] [--settle S] - runs INSIDE the sandbox (see run.sh).

Starts the test bus, an event listener, the fryer simulator (two split UIs: frypots 1 to 4) and
canbridge; lets the start-up finish; then sends N UI_ERROR_REPORT frames back to back (gap S
between frames, default 0) of one fryer-level error, and afterwards N frames of N distinct
(frypot, code) pairs. For each burst: the time from the first frame to the last raised text, the
raised texts received, the rows of ERROR_TABLE, the frames the hub could not deliver and
canbridge's CPU seconds. A burst ends when all its texts arrived or none came for --settle s."""
import argparse
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
from gwtest import CAN_APP, Environment, cpu_seconds  # noqa: E402

# (UI, selector) for frypots 0 to 4: the fryer, then each UI's first and second vat
SELECTIONS = [(1, 3), (1, 1), (1, 0), (2, 1), (2, 0)]


def report(ui, code, selector):
    return "%03X#000000000000%02X%02X" % (0x10C + ui, code, selector << 6)


def rows():
    db = sqlite3.connect(CAN_APP + "/error.db", timeout=30)
    try:
        return db.execute("SELECT COUNT(*) FROM ERROR_TABLE").fetchone()[0]
    finally:
        db.close()


def raised(line):
    return '"event":"error"' in line and line.endswith(',1"}')


def burst(name, frames, gap, settle, env, sim, events, pid):
    start, cpu0, dropped0 = len(events.lines()), cpu_seconds(pid), sim.stats()["dropped"]
    t0 = time.monotonic()
    sim.send(*frames, gap=gap)
    got, last, seen = 0, t0, time.monotonic()
    while got < len(frames) and time.monotonic() - seen < settle:
        n = events.count(raised, start)
        if n > got:
            got, last, seen = n, time.monotonic(), time.monotonic()
        time.sleep(0.01)
    cpu1 = cpu_seconds(pid)
    dropped = sim.stats()["dropped"] - dropped0
    print("%s: %d UI_ERROR_REPORT frames, %s" % (name, len(frames), "back to back" if gap == 0 else "%g s apart" % gap))
    print("  time to the last raised text      : %.2f s" % (last - t0))
    print("  raised texts received             : %d" % got)
    print("  rows in ERROR_TABLE               : %d" % rows())
    print("  frames the hub could not deliver  : %d" % dropped)
    print("  canbridge CPU seconds             : %.2f" % (cpu1 - cpu0), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--gap", type=float, default=0.0)
    ap.add_argument("--settle", type=float, default=20.0)
    a = ap.parse_args()
    if a.count > len(SELECTIONS) * 256:
        raise SystemExit("at most %d distinct errors" % (len(SELECTIONS) * 256))
    env = Environment()
    env.prepare("bench_error_burst")
    try:
        events = env.start_listener()
        sim = env.start_sim({"uis": [{"vat": "split"}, {"vat": "split"}]})
        env.write_fixtures(number_of_ui=2)
        # a requested restart: no power-on check clears rows during the bursts
        open(CAN_APP + "/selfRestart.dat", "w").close()
        cb = env.start_canbridge()
        if not sim.wait_clients(1, 15):
            raise SystemExit("canbridge did not join the virtual bus")
        cb.wait_log(r"Check the pending file availability", 180)
        time.sleep(2)
        pid = cb.proc.pid
        burst("one error repeated", [report(1, 41, 3)] * a.count, a.gap, a.settle, env, sim, events, pid)
        distinct = [report(ui, code, selector) for code in range(256) for ui, selector in SELECTIONS
                    if not (code == 41 and selector == 3)][:a.count]
        burst("distinct (frypot, code) pairs", distinct, a.gap, a.settle, env, sim, events, pid)
        print("canbridge still running: %s" % cb.alive(), flush=True)
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
