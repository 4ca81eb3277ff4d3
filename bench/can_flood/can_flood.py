#!/usr/bin/python3
"""can_flood.py [--rate FPS] [--seconds S] [--idle S] - runs INSIDE the sandbox (see run.sh).

Starts the test bus, an event listener, the fryer simulator (two UIs) and canbridge; lets the
start-up finish; then floods the virtual bus with the fryer traffic mix at RATE frames/s for S
seconds, and afterwards keeps the bus quiet for the idle period. Prints the figures."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
from gwtest import Environment, cpu_seconds  # noqa: E402


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    """Proportional set size: the private pages plus a share of those shared with other processes."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=float, default=4000)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--idle", type=float, default=60)
    a = ap.parse_args()
    env = Environment()
    env.prepare("bench_can_flood")
    try:
        events = env.start_listener()
        sim = env.start_sim({"uis": [{"vat": "full"}, {"vat": "split"}]})
        env.write_fixtures(number_of_ui=2)
        cb = env.start_canbridge()
        if not sim.wait_clients(1, 15):
            raise SystemExit("canbridge did not join the virtual bus")
        t = time.monotonic()
        cb.wait_log(r"Check the pending file availability", 180)
        print("start-up complete after %.1f s" % (time.monotonic() - t), flush=True)
        pid = cb.proc.pid
        time.sleep(2)

        ev0, cpu0 = len(events.lines()), cpu_seconds(pid)
        sim.flood(a.rate, a.seconds)
        if not sim.flood_done.wait(a.seconds + 30):
            raise SystemExit("the flood did not end")
        time.sleep(1)                      # let canbridge read what its socket still holds
        cpu1, ev1 = cpu_seconds(pid), len(events.lines())
        r = sim.flood_result
        took = r["delivered"]
        print("flood: %.0f frames/s for %.1f s" % (a.rate, r["seconds"]))
        print("  frames sent by the simulator      : %d" % r["sent"])
        print("  frames canbridge took from the bus: %d" % took)
        print("  frames the hub could not deliver  : %d" % r["dropped"])
        print("  canbridge CPU s per 1000 frames   : %.4f (%.2f s in all)"
              % ((cpu1 - cpu0) * 1000 / max(1, took), cpu1 - cpu0))
        print("  canbridge peak RSS                : %d kB (now %d kB)" % (status_kb(pid, "VmHWM"), status_kb(pid, "VmRSS")))
        print("  canbridge PSS                     : %d kB" % pss_kb(pid))
        print("  events on the event signal        : %d" % (ev1 - ev0))

        sim.set(muted=True)
        time.sleep(0.5)
        c0 = cpu_seconds(pid)
        time.sleep(a.idle)
        c1 = cpu_seconds(pid)
        print("idle: canbridge CPU over %.0f s with a quiet bus: %.3f s" % (a.idle, c1 - c0))
        print("canbridge still running: %s" % cb.alive(), flush=True)
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
