#!/usr/bin/python3
"""Figures of the event road (run by run.sh inside the sandbox):
  1. latency: the simulated fryer sends a fryer-status frame; the time until the event arrives at
     the broker (mosquitto_sub's own arrival stamp), over N events, connected, data mode 3, each
     frame sent once the store is empty again (canbridge follows each change with a shadow text);
  2. drain: with the broker stopped, a backlog of M events is stored; the broker comes back and
     the rate at which the backlog arrives is measured, first to last arrival.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["GW_SOURCE_DIR"], "tools", "e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, Broker, CloudMixin, CONNECT, PKI_DIR, BROKER_HOST  # noqa: E402

FRAMES = ("022#00050020", "022#00040020")


class Bench(CloudMixin, AgentTest):
    def runTest(self):
        pass

    def stamped_subscriber(self, name):
        out = os.path.join(self.dir, name + ".txt")
        open(out, "w").close()
        start = len(self.broker.log.lines())
        f = open(out, "a")
        p = subprocess.Popen(["mosquitto_sub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                              "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-i", name,
                              "-q", "1", "-t", "gw/#", "-F", "%U\t%p"], stdin=subprocess.DEVNULL, stdout=f)
        f.close()
        self.procs.append(p)
        self.broker.log.wait_line(r"Sending SUBACK to " + name, 10, start)
        return gwtest.LineFile(out)

    def arrivals(self, sub, needle):
        out = []
        for line in sub.lines():
            stamp, _, payload = line.partition("\t")
            if needle in payload:
                out.append((float(stamp), payload))
        return out


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=200)
    ap.add_argument("--backlog", type=int, default=1000)
    a = ap.parse_args()
    b = Bench()
    b.prepare("event_road")
    try:
        b.write_agent_fixtures(mode=3)
        b.setup_cloud(subscriber=False)
        sim = b.start_sim({"uis": [{}]})
        cb = b.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 120)
        agent = b.start_agent()          # real timers: the network report once a minute
        agent.wait_log(r"IOT agent connected to cloud$", 30)
        sub = b.stamped_subscriber("bench-latency")

        latencies = []
        for n in range(a.events):
            seen = len(b.arrivals(sub, '"fryerStatus"'))
            t0 = time.time()
            sim.send(FRAMES[n % 2])
            end = time.monotonic() + 10
            while len(b.arrivals(sub, '"fryerStatus"')) <= seen:
                if time.monotonic() > end:
                    raise SystemExit("event %d did not arrive" % n)
                time.sleep(0.002)
            latencies.append(b.arrivals(sub, '"fryerStatus"')[seen][0] - t0)
            b.wait_until(lambda: b.rows() == [], 30, "an idle store")   # the shadow text that follows
            time.sleep(0.05 + (n % 7) * 0.07)      # spread the sends over the drain pass
        ms = [x * 1000 for x in latencies]
        print("latency CAN frame -> broker over %d events: median %.0f ms, p95 %.0f ms, min %.0f ms, max %.0f ms"
              % (len(ms), statistics.median(ms), pct(ms, 95), min(ms), max(ms)), flush=True)

        b.set_cloud(cvm=['{"responseCode":"DR2000"}'])
        b.broker.stop()
        for n in range(a.backlog):
            # an event name of its own: canbridge's periodic health events travel the same road
            b.send_event('{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"benchBacklog","logData":"%d"}' % n)
        b.wait_until(lambda: len(b.rows()) >= a.backlog, 600, "the backlog stored")
        b.broker = Broker(b, "server", "broker_again").start()
        sub = b.stamped_subscriber("bench-drain")
        t_back = time.time()
        b.set_cloud(cvm=[CONNECT])
        b.wait_until(lambda: b.rows() == [], 3600, "the backlog drained")
        time.sleep(1)
        got = b.arrivals(sub, '"event":"benchBacklog"')
        first, last = got[0][0], got[-1][0]
        in_order = [int(p.rsplit('"', 2)[1]) for _, p in got] == list(range(a.backlog))
        print("drain of %d stored events: %d arrived, in order: %s; %.1f s first to last = %.2f events/s; "
              "broker back to first arrival %.1f s" % (a.backlog, len(got), in_order, last - first,
                                                      (len(got) - 1) / (last - first), first - t_back), flush=True)
    finally:
        b.cleanup()


if __name__ == "__main__":
    main()
