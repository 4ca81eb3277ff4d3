#!/usr/bin/python3
"""canbridge's timer end to end: the health signal reaches the process named process_health
every 30 s, and the close request ends the program within one tick."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, CAN_APP  # noqa: E402

CLOSE_FILE = CAN_APP + "/closeCanPort.txt"
FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}

# A stand-in for the board's health process: named process_health, it reports every SIGUSR1 it
# takes with the sender's pid and whether it was queued with a value (sigqueue).
HEALTH_PROCESS = r"""
import signal, sys
with open("/proc/self/comm", "w") as f:
    f.write("process_health")
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
print("READY", flush=True)
while True:
    info = signal.sigwaitinfo({signal.SIGUSR1})
    print("SIGUSR1 pid=%d queued=%d" % (info.si_pid, info.si_code == -1), flush=True)
"""


class TimerTest(GatewayTest):
    def start_health_process(self):
        script = os.path.join(self.dir, "process_health.py")
        with open(script, "w") as f:
            f.write(HEALTH_PROCESS)
        p = self.spawn(["bash", "-c", 'exec -a process_health /usr/bin/python3 "$0"', script], "process_health")
        out = gwtest.LineFile(os.path.join(self.dir, "process_health.out"))
        out.wait_line(r"^READY$", 5)
        return p, out

    def test_health_signal_reaches_process_health(self):
        _, health = self.start_health_process()
        self.start_listener()
        self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge()
        cb.wait_log(r"timer handler thread started", 10)
        t0 = time.monotonic()
        pid = cb.proc.pid
        _, first = health.wait_line(r"^SIGUSR1", 40)
        t1 = time.monotonic()
        self.assertEqual(first, "SIGUSR1 pid=%d queued=1" % pid)
        self.assertGreaterEqual(t1 - t0, 28)
        health.wait_line(r"^SIGUSR1", 40, start=health.find(r"^SIGUSR1")[0] + 1)
        self.assertGreaterEqual(time.monotonic() - t1, 29)

    def test_close_request_ends_the_program_within_one_tick(self):
        self.start_listener()
        self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 60)
        t0 = time.monotonic()
        open(CLOSE_FILE, "w").close()
        self.assertEqual(cb.wait_exit(5), 0)
        # one tick is 100 ms plus the jobs of that tick
        self.assertLess(time.monotonic() - t0, 0.6)
        self.assertFalse(os.path.exists(CLOSE_FILE))
        cb.wait_log(r"remove closeCanPort file", 1)


if __name__ == "__main__":
    gwtest.main()
