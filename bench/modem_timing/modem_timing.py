#!/usr/bin/python3
"""Timings of the cellular modem and the service tester (run by run.sh inside the sandbox), with the
real cloudagent and its real waits (no time divisor), the scripted modem and a D-Bus listener in
canbridge's place:
  1. vettorMsgRecieved to the ping text, on Ethernet and on a cellular gateway (Quectel);
  2. start to the first IoTConnectionStatus: with a modem (and the cloud online), without a modem
     but with the maker file, and with neither.
Each figure is printed beside the fixed waits the design puts on that road.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["GW_SOURCE_DIR"], "tools", "e2e"))
from agent_support import AgentTest, CloudMixin  # noqa: E402
from modem_support import ModemMixin, cellular_conf  # noqa: E402

PORTS = {"ttyUSB3": "OK", "ttyUSB2": "OK"}


class Bench(CloudMixin, ModemMixin, AgentTest):
    def runTest(self):
        pass


def seen(lines, pred, timeout, start=0):
    """monotonic time at which a line matching pred was first seen (polled every 5 ms)."""
    end = time.monotonic() + timeout
    while True:
        for line in lines.lines()[start:]:
            if pred(line):
                return time.monotonic()
        if time.monotonic() > end:
            raise SystemExit("no matching line within %ss:\n%s" % (timeout, lines.tail()))
        time.sleep(0.005)


def tester_rounds(b, commands, count):
    out = []
    for _ in range(count):
        start = len(commands.lines())
        t0 = time.monotonic()
        b.send_event('{"event":"vettorMsgRecieved"}')
        out.append(seen(commands, lambda l: "pellorVettorPingData" in l, 120, start) - t0)
        time.sleep(0.5)
    return out


def figure(name, values, waits):
    print("%-58s median %6.2f s (min %.2f, max %.2f, n=%d); fixed waits %s"
          % (name, statistics.median(values), min(values), max(values), len(values), waits), flush=True)


def run_case(name, body):
    b = Bench()
    b.prepare(name)
    try:
        return body(b)
    finally:
        b.cleanup()


def ethernet_tester(b, count):
    subprocess.run(["ip", "addr", "replace", "192.0.2.7/24", "dev", "wlan0"], check=True)
    commands = b.start_command_listener()
    b.write_agent_fixtures(mode=3)
    b.wait_agent_ready(b.start_agent())
    return tester_rounds(b, commands, count)


def cellular_tester(b, count):
    b.setup_cellular(maker="Quectel", pon="up")
    b.start_modem(PORTS)
    commands = b.start_command_listener()
    b.write_agent_fixtures(mode=3, fryer_conf=cellular_conf())
    b.wait_agent_ready(b.start_agent(), 120)
    return tester_rounds(b, commands, count)


def start_to_status(b, maker, modem, cloud):
    b.setup_cellular(maker=maker, pon="up" if modem else "fail")
    if modem:
        b.start_modem(PORTS)
    commands = b.start_command_listener()
    b.write_agent_fixtures(mode=3, fryer_conf=cellular_conf())
    if cloud:
        b.setup_cloud(subscriber=False)
    t0 = time.monotonic()
    b.start_agent()
    t = seen(commands, lambda l: "IoTConnectionStatus" in l, 300)
    status = [l for l in commands.lines() if "IoTConnectionStatus" in l][0].rsplit('"', 2)[1]
    return t - t0, status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=5)
    a = ap.parse_args()
    figure("tester, Ethernet: vettorMsgRecieved -> ping text", run_case("eth", lambda b: ethernet_tester(b, a.requests)),
           "1 s (the pause after the common data)")
    figure("tester, cellular (Quectel): vettorMsgRecieved -> ping text",
           run_case("cell", lambda b: cellular_tester(b, a.requests)),
           "14 s (10 + 3 exchanges of 1 s, 1 s pause)")
    for name, maker, modem, cloud, waits in (
            ("start -> first IoTConnectionStatus, modem, cloud online", "Quectel", True, True,
             "13.2 s (2 probes of 100 ms, pon 5 s, ppp0 check 5 s, 3 exchanges of 1 s)"),
            ("start -> first IoTConnectionStatus, no modem, maker file", "Quectel", False, False,
             "0 s (status 5 at the first probe)"),
            ("start -> first IoTConnectionStatus, no modem, no maker file", None, False, False,
             "56 s (5 pon runs and 5 checks of 5 s, then 1 s + 5 s before the first re-probe)")):
        seconds, status = run_case("start", lambda b: start_to_status(b, maker, modem, cloud))
        print("%-58s %6.2f s (status %s); fixed waits %s" % (name, seconds, status, waits), flush=True)


if __name__ == "__main__":
    main()
