#!/usr/bin/python3
"""The fault soak (run by run.sh inside the sandbox). The simulated fryer changes its status
every few seconds, so canbridge sends an event and a shadow text; meanwhile:
  - cloudagent is killed with SIGKILL every 5-25 s and started again (at least --kills times),
  - mosquitto is restarted every 40-80 s (it keeps its sessions on disk across the restart, so
    the counting subscriber misses nothing),
  - canbridge is killed and started again --canbridge-kills times,
  - the bus daemon is restarted once, at 40 % of the run,
  - the store's file system (a tmpfs on the store folder) is filled at 65 % and freed 60 s later.
A listener on the bus stamps every text canbridge sends. A text counts when it was sent while an
agent was running (from its intake's first answer to a probe until 1 s before its kill: what it
took in its last second may still be in its socket) and after that agent's brand gate opened
(the first text with a serial number: texts before it are dropped by the gate by design). At the
end the agent drains its store, and every counted text must have arrived at the broker."""
import argparse
import collections
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["GW_SOURCE_DIR"], "tools", "e2e"))
import gwtest  # noqa: E402
from agent_support import (AgentTest, CloudMixin, CLOUDAGENT, PKI_DIR, BROKER_HOST, LOG_DB,  # noqa: E402
                           fill_file_system)

FRAMES = ("022#00050020", "022#00040020")
INFLIGHT = 1.0


def proc_stats(pid):
    """Peak RSS, anonymous memory (kB) and open descriptors of a process."""
    stats = {"hwm": 0, "anon": 0, "fds": 0}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    stats["hwm"] = int(line.split()[1])
                elif line.startswith("RssAnon:"):
                    stats["anon"] = int(line.split()[1])
        stats["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        pass
    return stats


class Figures:
    """start, end and peak of each daemon over all its runs."""

    def __init__(self):
        self.start, self.end, self.peak = {}, {}, collections.Counter()

    def sample(self, name, pid):
        s = proc_stats(pid)
        if s["hwm"] == 0:
            return
        if name not in self.start:
            self.start[name] = s
        self.end[name] = s
        self.peak[name] = max(self.peak[name], s["hwm"])

    def lines(self):
        out = []
        for name in sorted(self.start):
            a, b = self.start[name], self.end[name]
            out.append("%-12s peak RSS %6d kB; anonymous %6d kB at start, %6d kB at end; descriptors %3d at start, "
                       "%3d at end" % (name, self.peak[name], a["anon"], b["anon"], a["fds"], b["fds"]))
        return out


class Soak(CloudMixin, AgentTest):
    def runTest(self):
        pass

    # ---- the broker, keeping its sessions across restarts
    def broker_conf(self):
        conf = os.path.join(self.dir, "soak_broker.conf")
        with open(conf, "w") as f:
            f.write("per_listener_settings true\npersistence true\npersistence_location %s/\nautosave_interval 1\n"
                    "user root\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                    "log_type information\nconnection_messages true\nmax_queued_messages 0\n"
                    "listener 8883 127.0.0.1\nprotocol mqtt\ncafile %s/ca.crt\ncertfile %s/server.crt\n"
                    "keyfile %s/server.key\nrequire_certificate true\nallow_anonymous true\n"
                    % (self.dir, PKI_DIR, PKI_DIR, PKI_DIR))
        return conf

    def start_broker(self):
        self.broker_runs = getattr(self, "broker_runs", 0) + 1
        log = gwtest.LineFile(os.path.join(self.dir, "soak_broker%d.log" % self.broker_runs))
        err = open(log.path, "w")
        p = subprocess.Popen(["mosquitto", "-c", self.broker_conf()], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        self.procs.append(p)
        log.wait_line(r" running$", 10, 0, alive=lambda: p.poll() is None)
        self.broker_proc = p
        return p

    def stop_broker(self):
        self.broker_proc.send_signal(signal.SIGTERM)      # saves the sessions
        self.broker_proc.wait(30)

    def start_counting_subscriber(self):
        out = os.path.join(self.dir, "arrived.txt")
        f = open(out, "a")
        p = subprocess.Popen(["mosquitto_sub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                              "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-i", "soak-counter",
                              "-c", "-q", "1", "-t", "#", "-t", "$aws/#", "-F", "%t\t%p"],
                             stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.DEVNULL)
        f.close()
        self.procs.append(p)
        return gwtest.LineFile(out)

    # ---- the bus
    def restart_bus(self):
        for p in self.procs:
            if p.args and p.args[0] == "dbus-daemon" and p.poll() is None:
                p.kill()
                p.wait()
        self.start_bus()

    def bus_pid(self):
        for p in self.procs:
            if p.args and p.args[0] == "dbus-daemon" and p.poll() is None:
                return p.pid
        return 0


def gate_value(text, key):
    m = re.search(r'"%s"\s*:\s*"([^"]*)"' % key, text)
    return m.group(1) if m else None


def count_texts(texts, runs):
    """The texts an agent run had to take: sent during the run (not in its last second) and let
    through by its brand gate, which each run starts closed and works as the agent's intake does:
    a text with a serial number judges the brand (its brandId, else the serial number itself),
    and a text containing "networkstatusRequest" closes the gate and is not forwarded."""
    sent = collections.Counter()
    skipped = collections.defaultdict(list)
    process = None
    for ready, end, pid in runs:
        if pid != process:                 # a new agent: its gate starts closed
            process, forward, ignored = pid, False, False
        for t, text in texts:
            if not ready <= t <= end:
                continue
            serial = gate_value(text, "serialNumber")
            if serial is not None:
                brand = gate_value(text, "brandId")
                judged = brand if brand is not None else serial
                if "VORSK" in judged or "BRANVIK-QX40" in judged:
                    ignored, forward = True, False
                elif "BRANVIK" in judged:
                    forward = True
            if "networkstatusRequest" in text:
                forward = False
            if t > end - INFLIGHT:
                skipped["inflight"].append(text)
            elif ignored or not forward:
                skipped["gate"].append(text)
            else:
                sent[text] += 1
    for t, text in texts:
        if not any(ready <= t <= end for ready, end, _ in runs):
            skipped["outside"].append(text)
    return sent, skipped


class BusStamps:
    """Stamps each line the bus listeners write with the time it was first seen."""

    def __init__(self):
        self.files, self.seen, self.stamped = [], [], []
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def add(self, linefile):
        with self.lock:
            self.files.append(linefile)
            self.seen.append(0)

    def run(self):
        while not self.stop:
            with self.lock:
                for i, f in enumerate(self.files):
                    lines = f.lines()
                    now = time.time()
                    for line in lines[self.seen[i]:]:
                        self.stamped.append((now, line))
                    self.seen[i] = len(lines)
            time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--kills", type=int, default=100)
    ap.add_argument("--broker-restarts", type=int, default=20)
    ap.add_argument("--canbridge-kills", type=int, default=4)
    ap.add_argument("--event-period", type=float, default=6.0)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--drain-minutes", type=float, default=40)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    print("soak: %.0f minutes, seed %d" % (a.minutes, a.seed), flush=True)
    s = Soak()
    s.prepare("soak")
    figures = Figures()
    stamps = BusStamps()
    runs = []               # [ready, end, pid]: an agent taking texts from the bus
    counters = collections.Counter()
    try:
        s.write_agent_fixtures(mode=3)
        db_dir = os.path.dirname(LOG_DB)
        os.makedirs(db_dir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "soak-db", db_dir], check=True)
        s.setup_cloud(subscriber=False)
        s.broker.stop()
        s.start_broker()
        arrived = s.start_counting_subscriber()
        stamps.add(s.start_listener(own=None, name="bus_texts0"))
        sim = s.start_sim({"uis": [{}]})

        def start_canbridge():
            counters["canbridge runs"] += 1
            work = os.path.join(s.dir, "work")
            os.makedirs(work, exist_ok=True)
            env = dict(os.environ)
            env.pop("GATEWAY_TIME_DIVISOR", None)
            p = s.spawn([gwtest.CANBRIDGE], "canbridge%d" % counters["canbridge runs"], cwd=work, env=env)
            cb = gwtest.CanBridge(p, os.path.join(s.dir, "canbridge%d.out" % counters["canbridge runs"]))
            cb.wait_log(r"Check the pending file availability", 180)
            figures.sample("canbridge", p.pid)
            return cb

        def start_agent():
            agent = s.start_agent()
            s.wait_agent_ready(agent, timeout=60)
            runs.append([time.time(), None, agent.proc.pid])
            figures.sample("cloudagent", agent.proc.pid)
            return agent

        def kill_agent(agent):
            figures.sample("cloudagent", agent.proc.pid)
            agent.proc.kill()
            agent.proc.wait()
            runs[-1][1] = time.time()
            counters["agent kills"] += 1

        cb = start_canbridge()
        agent = start_agent()
        figures.sample("mosquitto", s.broker_proc.pid)
        figures.sample("dbus-daemon", s.bus_pid())

        # The fryer's status changes at a pace the drain can follow.
        driving = threading.Event()
        driving.set()

        def drive():
            n = 0
            while driving.is_set():
                sim.send(FRAMES[n % 2])
                n += 1
                time.sleep(a.event_period)
        driver = threading.Thread(target=drive, daemon=True)
        driver.start()

        t0 = time.time()
        duration = a.minutes * 60
        next_kill = t0 + rnd.uniform(5, 25)
        next_broker = t0 + rnd.uniform(40, 80)
        canbridge_at = sorted(t0 + duration * (i + rnd.uniform(0.2, 0.8)) / a.canbridge_kills
                              for i in range(a.canbridge_kills))
        bus_at = t0 + duration * 0.4
        fill_at = t0 + duration * 0.65
        filler = None
        hold_kills_until = 0
        while True:
            now = time.time()
            done = now - t0 >= duration
            if done and counters["agent kills"] >= a.kills and counters["broker restarts"] >= a.broker_restarts:
                break
            if filler is None and fill_at and now >= fill_at:
                filler = fill_file_system(db_dir)
                counters["store fills"] += 1
                print("%6.0f s store full" % (now - t0), flush=True)
                hold_kills_until = now + 90       # the refused events wait in memory: no kill then
                fill_at = None
            if filler and now >= hold_kills_until - 30:
                os.unlink(filler)
                filler = ""
                print("%6.0f s store freed" % (now - t0), flush=True)
            if bus_at and now >= bus_at:
                bus_at = None
                runs[-1][1] = now                  # the agent takes nothing until it is back on the bus
                s.restart_bus()
                counters["bus restarts"] += 1
                stamps.add(s.start_listener(own=None, name="bus_texts%d" % counters["bus restarts"]))
                figures.sample("dbus-daemon", s.bus_pid())
                print("%6.0f s bus restarted" % (now - t0), flush=True)
                s.wait_agent_ready(agent, timeout=180)
                runs.append([time.time(), None, agent.proc.pid])   # the same agent: its gate as it was
                continue
            if canbridge_at and now >= canbridge_at[0]:
                canbridge_at.pop(0)
                figures.sample("canbridge", cb.proc.pid)
                cb.proc.kill()
                cb.proc.wait()
                counters["canbridge kills"] += 1
                cb = start_canbridge()
                continue
            if now >= next_broker:
                figures.sample("mosquitto", s.broker_proc.pid)
                s.stop_broker()
                time.sleep(rnd.uniform(1, 5))
                s.start_broker()
                figures.sample("mosquitto", s.broker_proc.pid)
                counters["broker restarts"] += 1
                next_broker = time.time() + rnd.uniform(40, 80)
                continue
            if now >= next_kill and now >= hold_kills_until:
                kill_agent(agent)
                time.sleep(rnd.uniform(0, 2))
                agent = start_agent()
                next_kill = time.time() + rnd.uniform(5, 25)
                continue
            time.sleep(0.1)

        if filler:
            os.unlink(filler)
        print("%6.0f s faults over: %s" % (time.time() - t0, dict(counters)), flush=True)
        driving.clear()
        driver.join()
        # The last texts in, then the store drained.
        time.sleep(5)
        s.wait_until(lambda: s.rows() == [], a.drain_minutes * 60, "the store drained")
        time.sleep(10)
        runs[-1][1] = time.time()
        for name, pid in (("cloudagent", agent.proc.pid), ("canbridge", cb.proc.pid),
                          ("mosquitto", s.broker_proc.pid), ("dbus-daemon", s.bus_pid())):
            figures.sample(name, pid)
        stamps.stop = True
        stamps.thread.join()

        with open(os.path.join(s.dir, "soak_texts.json"), "w") as f:
            json.dump({"runs": runs, "texts": stamps.stamped}, f)
        # ---- the account
        texts = [(t, x) for t, x in stamps.stamped if not x.startswith('{"probe":')]
        sent, skipped = count_texts(texts, runs)
        got = collections.Counter(l.split("\t", 1)[1] for l in arrived.lines() if "\t" in l)
        all_sent = collections.Counter(x for _, x in texts)
        lost = sum(max(0, n - got[x]) for x, n in sent.items())
        duplicates = sum(max(0, got[x] - all_sent[x]) for x in all_sent)
        arrived_count = sum(min(n, got[x]) for x, n in sent.items())
        lost_texts = [x for x, n in sent.items() if got[x] < n]
        report = [
            "soak: %.1f minutes of faults, seed %d: %d agent kills, %d mosquitto restarts, %d canbridge kills, "
            "%d bus restart, %d store fill" % ((runs[-1][1] - t0) / 60, a.seed, counters["agent kills"],
                                               counters["broker restarts"], counters["canbridge kills"],
                                               counters["bus restarts"], counters["store fills"]),
            "texts canbridge sent on the bus: %d; counted (an agent running, its brand gate open): %d; sent while "
            "no agent ran: %d; in an agent's last second: %d (of them arrived: %d); dropped by a closed gate: %d"
            % (len(texts), sum(sent.values()), len(skipped["outside"]), len(skipped["inflight"]),
               sum(1 for x in skipped["inflight"] if got[x] > 0), len(skipped["gate"])),
            "events sent %d, arrived %d, duplicates %d, lost %d" % (sum(sent.values()), arrived_count, duplicates, lost),
        ] + figures.lines()
        with open(os.path.join(s.dir, "soak_report.txt"), "w") as f:
            f.write("\n".join(report) + "\n")
            f.write("".join("lost: %s\n" % x for x in lost_texts))
        print("\n".join(report), flush=True)
        for x in lost_texts[:10]:
            print("lost: " + x, flush=True)
        return 0 if lost == 0 and sum(sent.values()) > 0 else 1
    finally:
        stamps.stop = True
        s.cleanup()
        subprocess.run(["umount", "-l", os.path.dirname(LOG_DB)], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
