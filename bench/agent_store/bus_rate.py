#!/usr/bin/python3
"""Events per second from the bus into log.db through the real cloudagent, in the sandbox:
    tools/sandbox/sandbox.sh /tmp/bench_bus env GW_BUILD_DIR=BUILD /usr/bin/python3 bench/agent_store/bus_rate.py [N]
Sends N (default 400) typical events on the UI signal as fast as dbus-send allows and reports
the rate at which they land in log.db (the intake takes one message per 50 ms by design)."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import agent_support  # noqa: E402
from agent_support import AgentTest  # noqa: E402


class Bench(AgentTest):
    def runTest(self):
        pass


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    bench = Bench()
    bench.prepare("bench_bus_rate")
    try:
        bench.write_agent_fixtures(mode=3)
        agent = bench.start_agent()
        bench.wait_agent_ready(agent)
        texts = [json.dumps({"event": "cookstatus", "seq": n, "logData": "8,4711,1700000000,1,FRIES,180,175"})
                 for n in range(count)]
        start = time.monotonic()
        sender = subprocess.Popen(["/bin/sh", "-c", "for t in \"$@\"; do dbus-send --system --type=signal "
                                   "/syncProxyInterface org.korvex.synchronization_proxy_service.uiIotEvent "
                                   "\"string:$t\"; done", "sh"] + texts)
        bench.wait_rows(count, timeout=count)
        elapsed = time.monotonic() - start
        sender.wait()
        size = os.path.getsize(agent_support.LOG_DB)
        print("bus -> log.db: %d events in %.2f s = %.1f events/s; log.db %d bytes" % (count, elapsed, count / elapsed,
                                                                                          size))
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
