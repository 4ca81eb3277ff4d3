#!/usr/bin/python3
"""can_flood.py [--rates FPS,FPS] [--seconds S] [--idle S] [--store-delay MS] - runs INSIDE the
sandbox (see run.sh).

Starts the test bus, an event listener, the fryer simulator (two UIs), canbridge and the floor
reader (can_floor: a minimal reader of the same virtual bus, one blocking read per frame); lets
the start-up finish; then floods the bus with the fryer traffic mix at each RATE frames/s for S
seconds, and prints canbridge's and the floor's CPU per 1,000 frames side by side. A last flood
mixes store writes in (cooks and oil-quality changes several times a second) while a test-build
hook makes every store write of canbridge take --store-delay ms; afterwards the bus is kept quiet
for the idle period. Prints the figures."""
import argparse
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
from gwtest import BUILD_DIR, Environment, cpu_seconds  # noqa: E402
from vcan import parse  # noqa: E402

CAN_FLOOR = os.path.join(BUILD_DIR, "bench", "can_floor")


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def client_counts(sim):
    return {c["client"]: c for c in sim.stats()["clients"]}


def store_mix(seconds):
    """Cooks and oil-quality changes on UI 1 (its full vat is frypot 1), one step every 0.1 s: a
    cook is started and completed every 0.4 s (2.5 counts raised a second) and the TPM value
    changes every 0.2 s (5 writes a second), next to the reads of every cooking event."""
    steps = []
    for n in range(int(seconds * 10)):
        if n % 4 == 0:      # COOK_LANE_STATE lane 2 started, then its temperatures
            steps.append(["18F#0101020001010203", "190#0105002C5BBA7C09"])
        elif n % 4 == 2:    # the same cook done
            steps.append(["18F#0101020301000046", "190#0105002C5BBA7C09"])
        else:               # TPM_STATUS of UI 1: the second vat's value moves
            steps.append(["178#01%04X01%04X0001" % (160, 150 + n % 8)])
    return steps


def play(sim, steps, gap):
    for i, frames in enumerate(steps):
        sim.hub.call_later(i * gap, lambda fs=frames: [sim.hub.send(parse(f)) for f in fs])


def flood(sim, rate, seconds, pids, extra=None):
    """Floods at rate; returns CPU seconds per pid and the hub's counts per client."""
    before_clients = client_counts(sim)
    cpu0 = {p: cpu_seconds(p) for p in pids}
    if extra:
        play(sim, extra, 0.1)
    sim.flood(rate, seconds)
    if not sim.flood_done.wait(seconds + 30):
        raise SystemExit("the flood did not end")
    time.sleep(1)                           # let the readers take what their sockets still hold
    cpu = {p: cpu_seconds(p) - cpu0[p] for p in pids}
    after_clients = client_counts(sim)
    delta = {n: {k: after_clients[n][k] - before_clients.get(n, {}).get(k, 0) for k in ("delivered", "dropped")}
             for n in after_clients}
    return cpu, delta, sim.flood_result


def per_thousand(cpu, frames):
    return cpu * 1e6 / max(1, frames)   # ms per 1,000 frames


def pss_kb(pid):
    """Proportional set size: the private pages plus a share of those shared with other processes."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rates", default="4000,16000")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--store-delay", type=int, default=200)
    a = ap.parse_args()
    rates = [float(r) for r in a.rates.split(",") if r]
    if not os.access(CAN_FLOOR, os.X_OK):
        raise SystemExit("can_floor is not built: " + CAN_FLOOR)
    env = Environment()
    env.prepare("bench_can_flood")
    try:
        events = env.start_listener()
        sim = env.start_sim({"uis": [{"vat": "full"}, {"vat": "split"}]})
        env.write_fixtures(number_of_ui=2)
        cb = env.start_canbridge(env={"GATEWAY_STORE_DELAY_MS": str(a.store_delay)})
        if not sim.wait_clients(1, 15):
            raise SystemExit("canbridge did not join the virtual bus")
        t = time.monotonic()
        cb.wait_log(r"Check the pending file availability", 180)
        print("start-up complete after %.1f s" % (time.monotonic() - t), flush=True)
        floor = subprocess.Popen([CAN_FLOOR], stdout=subprocess.PIPE, text=True)
        env.procs.append(floor)
        if floor.stdout.readline().strip() != "READY" or not sim.wait_clients(2, 15):
            raise SystemExit("can_floor did not join the virtual bus")
        pid = cb.proc.pid
        clients = sorted(client_counts(sim))
        cb_client, floor_client = clients[0], clients[-1]
        time.sleep(2)

        for rate in rates:
            ev0 = len(events.lines())
            cpu, counts, r = flood(sim, rate, a.seconds, [pid, floor.pid])
            took, floor_took = counts[cb_client]["delivered"], counts[floor_client]["delivered"]
            mine, base = per_thousand(cpu[pid], took), per_thousand(cpu[floor.pid], floor_took)
            print("flood: %.0f frames/s for %.1f s" % (rate, r["seconds"]))
            print("  frames sent by the simulator      : %d" % r["sent"])
            print("  frames canbridge took from the bus: %d (floor reader %d)" % (took, floor_took))
            print("  frames canbridge lost (not taken) : %d (floor reader %d)"
                  % (counts[cb_client]["dropped"], counts[floor_client]["dropped"]))
            print("  CPU ms per 1000 frames            : canbridge %.2f, floor %.2f, ratio %.2f"
                  % (mine, base, mine / base if base > 0 else float("nan")))
            print("  CPU s in all                      : canbridge %.2f, floor %.2f" % (cpu[pid], cpu[floor.pid]))
            print("  canbridge peak RSS                : %d kB (now %d kB)"
                  % (status_kb(pid, "VmHWM"), status_kb(pid, "VmRSS")))
            print("  canbridge PSS                     : %d kB" % pss_kb(pid))
            print("  events on the event signal        : %d" % (len(events.lines()) - ev0), flush=True)

        slow = cb.log.find(r"every store write takes")[1] is not None
        extra = store_mix(a.seconds)
        ev0 = len(events.lines())
        cpu, counts, r = flood(sim, rates[0], a.seconds, [pid, floor.pid], extra)
        cooked = sum(1 for line in events.lines()[ev0:] if '"event":"cooking"' in line and ",3,70," in line)
        print("flood with store writes: %.0f frames/s for %.1f s, %d steps of cook and TPM frames, store writes %s"
              % (rates[0], r["seconds"], len(extra),
                 "taking %d ms each (test hook)" % a.store_delay if slow else "at store speed (no test hook)"))
        print("  frames canbridge took from the bus: %d (floor reader %d)"
              % (counts[cb_client]["delivered"], counts[floor_client]["delivered"]))
        print("  frames canbridge lost (not taken) : %d (floor reader %d)"
              % (counts[cb_client]["dropped"], counts[floor_client]["dropped"]))
        print("  completed cooks reported          : %d" % cooked)
        db = os.path.join(env.dir, "work", "canlog.db")
        deadline = time.monotonic() + 600
        stored = -1
        while time.monotonic() < deadline:
            with sqlite3.connect(db, timeout=30) as c:
                stored = int(c.execute("SELECT cook_completed_count FROM AWS_TABLE WHERE fry_pot_id='1'")
                             .fetchone()[0])
            if stored >= cooked:
                break
            time.sleep(1)
        print("  cook_completed_count in canlog.db : %d (%.1f s after the flood)"
              % (stored, time.monotonic() - deadline + 600), flush=True)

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
