#!/usr/bin/python3
"""agent_events.py [--events N] [--rate R] - runs INSIDE the sandbox (see run.sh).

The cloud agent connected over mutual TLS to mosquitto (data mode 3), fed N typical fryer events
on the event signal at R a second (just under its intake's one message per 50 ms, so the figures
show the agent's own footprint, not a bus backlog). Prints its peak RSS and PSS once it has taken
the last one, with the rows in log.db and the messages at the broker by then."""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools/e2e"))
sys.path.insert(0, os.path.join(HERE, "../can_flood"))
from agent_support import AgentTest, CloudMixin, EVENT  # noqa: E402
from can_flood import pss_kb, status_kb  # noqa: E402

TEXT = ('{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"cooking",'
        '"logData":"8,4711,1700000000,1,0,7,FRIES,3,0,350,351,352,353,180,%d"}')


class Bench(CloudMixin, AgentTest):
    def runTest(self):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=10000)
    ap.add_argument("--rate", type=float, default=18)
    a = ap.parse_args()
    bench = Bench()
    bench.prepare("bench_agent_events")
    try:
        bench.write_agent_fixtures(mode=3)
        bench.setup_cloud(subscriber=False)
        agent = bench.start_connected_agent(divisor=None)
        bench.wait_agent_ready(agent)
        pid = agent.proc.pid
        print("agent connected; RSS %d kB, PSS %d kB before the events" % (status_kb(pid, "VmRSS"), pss_kb(pid)),
              flush=True)
        path, interface, member = EVENT
        start = time.monotonic()
        for n in range(a.events):
            due = start + n / a.rate
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            subprocess.run(["dbus-send", "--system", "--type=signal", path, "%s.%s" % (interface, member),
                            "string:" + TEXT % n], check=True, timeout=10)
        last = TEXT % (a.events - 1)
        agent.wait_log(lambda l: l.endswith("fetchSignalDataForPublish: " + last), 120)
        took = time.monotonic() - start
        time.sleep(1)
        rows = len(bench.rows())
        published = bench.broker.log.count(r"Received PUBLISH from ")
        print("%d events in %.0f s; %d rows in log.db and %d messages at the broker by then" % (a.events, took, rows, published))
        print("  cloudagent peak RSS               : %d kB (now %d kB)" % (status_kb(pid, "VmHWM"),
                                                                         status_kb(pid, "VmRSS")))
        print("  cloudagent PSS                    : %d kB" % pss_kb(pid))
        print("cloudagent still running: %s" % agent.alive(), flush=True)
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
