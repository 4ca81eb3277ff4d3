#!/usr/bin/python3
"""canbridge's time synchronisation end to end: SNTP against the responder on loopback, the seven
server names mapped in the sandbox's /etc/hosts. The clock hook of the test build records the
time that would be set; without it the real call fails (the sandbox has no CAP_SYS_TIME)."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from network_support import NetworkTest, NTP_ADDRESSES, NTP_EPOCH_OFFSET, NTP_SERVERS  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
TRANSMIT = 3913056000          # 2024-01-01 00:00:00 UTC in SNTP seconds
REQUEST = "23" + "00" * 47
GOOD = {"mode": "good", "transmit": TRANSMIT}


class TimeSyncTest(NetworkTest):
    def start(self, ntp="Enable", clock_hook=True):
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf={"NTP": ntp})
        self.cb = self.start_canbridge(env=self.network_env(clock_hook=clock_hook))
        self.cb.wait_log(r"Check the pending file availability", 60)
        self.frames_start = len(self.sim.records())

    def date_requests(self):
        return [r["text"] for r in self.sim.records(self.frames_start) if r["id"] == 0x039]

    def test_first_usable_status_sets_the_clock_once(self):
        self.map_ntp_hosts()
        sntp = self.start_sntp({name: GOOD for name in NTP_SERVERS})
        self.start()
        self.connection_status("1")
        self.wait_frame(self.sim, "039#01", 15, self.frames_start)
        self.cb.wait_log(r"System time updated$", 5)
        self.assertEqual([(r["to"], r["hex"]) for r in sntp.lines()], [(NTP_ADDRESSES[0], REQUEST)])
        self.assertIsNotNone(self.cb.log.find(r"^NTP server: pool\.ntp\.org$")[1])
        self.assertEqual(self.clock_records(), [TRANSMIT - NTP_EPOCH_OFFSET])
        self.assertEqual(self.calls("hwclock"), [["--systohc"]])
        # Synchronised: later usable statuses do not ask again.
        self.connection_status("1")
        self.connection_status("3")
        self.cb.wait_log(r"FN\[handleIotConnectionStatus\].*Connection status: 3", 20)   # 5 s pause per text
        time.sleep(2)
        self.assertEqual(len(sntp.lines()), 1)
        self.assertEqual(self.date_requests(), ["039#01"])

    def test_bad_servers_pass_to_the_next(self):
        self.map_ntp_hosts()
        sntp = self.start_sntp({NTP_SERVERS[0]: {"mode": "zero"}, NTP_SERVERS[1]: {"mode": "short"},
                                NTP_SERVERS[2]: {"mode": "silent"}, NTP_SERVERS[3]: dict(GOOD, transmit=TRANSMIT + 5)})
        self.start()
        self.connection_status("4")
        self.wait_frame(self.sim, "039#01", 40, self.frames_start)       # 20 s for the silent one
        self.assertEqual([r["to"] for r in sntp.lines()], NTP_ADDRESSES[:4])
        self.assertIsNotNone(self.cb.log.find(r"^NTP server: time\.google\.com$")[1])
        self.assertEqual(self.clock_records(), [TRANSMIT + 5 - NTP_EPOCH_OFFSET])
        silent, good = sntp.lines()[2:4]
        self.assertGreaterEqual(good["t"] - silent["t"], 19.5)

    def test_no_name_resolves(self):
        self.map_ntp_hosts(names=[])
        self.start()
        mark = len(self.cb.log.lines())
        self.connection_status("1")
        seen = []                  # when each failure line showed (the log stamps whole seconds)
        end = time.monotonic() + 60
        while len(seen) < 10 and time.monotonic() < end:
            for _ in range(self.cb.log.count(r"getUtcTimefromNtpServer failed$", mark) - len(seen)):
                seen.append(time.monotonic())
            time.sleep(0.02)
        self.assertEqual(len(seen), 10, self.cb.log.tail())
        gaps = [b - a for a, b in zip(seen, seen[1:])]
        self.assertTrue(all(0.8 <= gap <= 3 for gap in gaps), gaps)
        time.sleep(2)
        self.assertEqual(self.cb.log.count(r"getUtcTimefromNtpServer failed$", mark), 10)
        self.assertEqual(self.date_requests(), [])
        self.assertEqual(self.clock_records(), [])

    def test_ntp_not_enabled_sends_nothing(self):
        self.map_ntp_hosts()
        sntp = self.start_sntp({name: GOOD for name in NTP_SERVERS})
        self.start(ntp="Disable")
        self.connection_status("1")
        self.cb.wait_log(r"Connection status: 1|Sending Ethernet connection status", 10)
        time.sleep(3)
        self.assertEqual(sntp.lines(), [])
        self.assertEqual(self.date_requests(), [])

    def test_without_the_hook_the_real_call_fails(self):
        self.map_ntp_hosts()
        sntp = self.start_sntp({name: GOOD for name in NTP_SERVERS})   # 2024: far from the machine's time
        self.start(clock_hook=False)
        wall, mono = time.time(), time.monotonic()
        mark = len(self.cb.log.lines())
        self.connection_status("1")
        self.wait_until(lambda: self.cb.log.count(r"clock_settime failed$", mark) == 10, 30, "ten refused clocks")
        time.sleep(2)
        self.assertEqual(self.cb.log.count(r"clock_settime failed$", mark), 10)
        self.assertEqual(len(sntp.lines()), 10)
        self.assertEqual(self.date_requests(), [])
        self.assertEqual(self.calls("hwclock"), [])
        self.assertIsNone(self.cb.log.find(r"System time updated")[1])
        self.assertLess(abs((time.time() - wall) - (time.monotonic() - mono)), 1.0)


if __name__ == "__main__":
    gwtest.main()
