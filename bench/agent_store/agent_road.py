#!/usr/bin/python3
"""agent_road.py [--burst N] [--burst-rate R] [--events N,M] [--rate R] - runs INSIDE the sandbox
(see run.sh). The simulated fryer, canbridge and the real cloudagent (data mode 3); canbridge
turns each pair of COOK_LANE_STATE and temperature frames into one cooking event whose cook value
is the event's number, so the store's order can be checked.
  1. burst: the agent without a broker (all kept in log.db); N events sent back to back at R
     events/s; the time from the last event on the bus to the last row in log.db, the rows kept
     and whether they are the bus's texts in the bus's order;
  2. memory: a fresh agent connected over mutual TLS to mosquitto, fed M events at R a second;
     its PSS and anonymous memory at the start and after each count of N,M events taken.
"""
import argparse
import os
import sqlite3
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools/e2e"))
from agent_support import AgentTest, CloudMixin, LOG_DB  # noqa: E402

# Lane 2 of UI 1's full vat (frypot 1), menu item 0: started (reported as 1) and cooking (2) in
# turn, so every pair is reported and no count is raised; the cook value carries the number.
TEMPERATURES = "190#0105002C5BBA7C09"


def cook_frames(n):
    state = 0 if n % 2 == 0 else 2
    return ["18F#010102%02X00%06X" % (state, n & 0xFFFFFF), TEMPERATURES]


def cook_value(text):
    """The cook value of a cooking text of canbridge (None for any other text)."""
    if '"event":"cooking"' not in text:
        return None
    fields = text.rsplit('"logData":"', 1)[-1].split(",")
    return int(fields[8]) if len(fields) > 8 else None


def rollup(pid):
    """PSS and anonymous memory in kB, from smaps_rollup."""
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Pss", "Pss_File", "Anonymous", "Rss"):
                out[key] = int(rest.split()[0])
    return out


class Tail:
    """Counts the lines of a growing file that satisfy pred, reading each byte once."""

    def __init__(self, path, pred):
        self.path, self.pred, self.offset, self.count, self.last = path, pred, 0, 0, None
        self.rest = b""

    def poll(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if self.pred(line):
                self.count += 1
                self.last = line
        return self.count


class Bench(CloudMixin, AgentTest):
    def runTest(self):
        pass

    def feed(self, sim, first, count, rate):
        """Events first..first+count-1, in slices of 0.1 s at rate events/s."""
        step = max(1, int(rate / 10))
        start = time.monotonic()
        for i in range(first, first + count, step):
            due = start + (i - first) / rate
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            frames = []
            for n in range(i, min(i + step, first + count)):
                frames += cook_frames(n)
            sim.send(*frames)

    def cooking_rows(self):
        return [r for r in self.rows() if '"event":"cooking"' in r]

    def cooking_count(self):
        """Cooking rows in log.db, counted by SQLite: the poll holds the file's lock only briefly."""
        if not os.path.exists(LOG_DB):
            return 0
        db = sqlite3.connect("file:%s?mode=ro" % LOG_DB, uri=True, timeout=30)
        try:
            return db.execute("SELECT COUNT(*) FROM AWS_TABLE WHERE MSG LIKE '%\"event\":\"cooking\"%'").fetchone()[0]
        finally:
            db.close()


def wait_count(tail, count, timeout, what):
    end = time.monotonic() + timeout
    while tail.poll() < count:
        if time.monotonic() > end:
            raise SystemExit("%s: %d of %d after %d s" % (what, tail.count, count, timeout))
        time.sleep(0.05)
    return time.monotonic()


def taken_by_agent(agent):
    return Tail(agent.log.path, lambda l: "fetchSignalDataForPublish: " in l and '"event":"cooking"' in l)


def burst(b, sim, events, count, rate):
    agent = b.start_agent()
    b.wait_agent_ready(agent)
    seen = Tail(events.path, lambda l: cook_value(l) is not None)
    seen.poll()
    base = seen.count
    t0 = time.monotonic()
    b.feed(sim, 0, count, rate)
    t_last = wait_count(seen, base + count, 600, "events canbridge sent")
    end = time.monotonic() + 600
    while b.cooking_count() < count and time.monotonic() < end:
        time.sleep(0.5)
    t_stored = time.monotonic()
    rows = b.cooking_rows()
    sent = [l for l in events.lines() if cook_value(l) is not None][base:]
    print("burst: %d cooking events from canbridge in %.1f s (%.0f events/s)" % (len(sent), t_last - t0,
                                                                                 len(sent) / (t_last - t0)))
    print("  in log.db                         : %d rows, %.1f s after the last event on the bus" %
          (len(rows), t_stored - t_last))
    print("  the bus's texts in the bus's order: %s; cook values 0..%d in order: %s" %
          (rows == sent, count - 1, [cook_value(r) for r in rows] == list(range(count))), flush=True)
    agent.proc.kill()
    agent.proc.wait()


def keep_smaps(b, pid, name):
    """The agent's mappings at this point, for a look at where the memory is (smaps_NAME.txt)."""
    with open("/proc/%d/smaps" % pid) as f, open(os.path.join(b.dir, "smaps_%s.txt" % name), "w") as out:
        out.write(f.read())


def memory(b, sim, counts, rate):
    b.setup_cloud(subscriber=False)
    agent = b.start_connected_agent(divisor=None)
    b.wait_agent_ready(agent)
    pid = agent.proc.pid
    taken = taken_by_agent(agent)
    time.sleep(2)
    figures = [("start", taken.poll(), rollup(pid))]
    keep_smaps(b, pid, "start")
    first = 1 << 20                   # cook values of their own, apart from the burst's
    sent = 0
    for target in counts:
        b.feed(sim, first + sent, target - sent, rate)
        sent = target
        wait_count(taken, target, 3600, "events the agent took")
        time.sleep(2)
        figures.append(("after %d" % target, taken.count, rollup(pid)))
        keep_smaps(b, pid, "after_%d" % target)
    print("memory: cloudagent connected (data mode 3), fed %d cooking events at %.0f/s" % (counts[-1], rate))
    for name, took, r in figures:
        # PSS also moves when other processes map or unmap the same libraries (its file part).
        print("  %-14s (%6d taken)       : PSS %d kB (of it file pages %d kB), anonymous %d kB, RSS %d kB"
              % (name, took, r["Pss"], r.get("Pss_File", 0), r["Anonymous"], r["Rss"]))
    print("  PSS change from %d to %d events : %+d kB" % (counts[0], counts[-1],
                                                          figures[-1][2]["Pss"] - figures[1][2]["Pss"]))
    print("  rows in log.db now                : %d; cloudagent still running: %s" % (len(b.rows()), agent.alive()),
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--burst", type=int, default=10000)
    ap.add_argument("--burst-rate", type=float, default=370)   # canbridge's 10,000 events in 27 s
    ap.add_argument("--events", default="10000,100000")
    ap.add_argument("--rate", type=float, default=500)
    ap.add_argument("--skip-burst", action="store_true")
    ap.add_argument("--skip-memory", action="store_true")
    ap.add_argument("--tunables", default="", help="GLIBC_TUNABLES for the agent of the memory run")
    a = ap.parse_args()
    counts = [int(c) for c in a.events.split(",")]
    b = Bench()
    b.prepare("bench_agent_road")
    try:
        b.write_agent_fixtures(mode=3)
        events = b.start_listener()
        sim = b.start_sim({"uis": [{}]})
        cb = b.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 180)
        time.sleep(2)
        if not a.skip_burst:
            burst(b, sim, events, a.burst, a.burst_rate)
        if not a.skip_memory:
            if a.tunables:
                os.environ["GLIBC_TUNABLES"] = a.tunables
                print("memory run with GLIBC_TUNABLES=%s" % a.tunables)
            memory(b, sim, counts, a.rate)
    finally:
        b.cleanup()


if __name__ == "__main__":
    main()
