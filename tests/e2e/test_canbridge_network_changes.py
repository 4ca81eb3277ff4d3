#!/usr/bin/python3
"""canbridge's network check end to end, sped up by the clock seam (a check every 3 s): every
change of the graded status sends a fragment, cellular sends none; the Wi-Fi set-up script runs
at start and again 300 s (seam) after the cloud agent reported "2", unless a "3" came meanwhile."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from network_support import NetworkTest, PING_LOST, PING_OK, nmcli_rules  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
DIVISOR = 20                       # the check every 3 s, the reconnect wait 15 s
REQUEST = '{"event":"networkstatusRequest"}'


def fragment(line):
    return '"networkType"' in line


def member(line, key):
    start = line.index('"%s":"' % key) + len(key) + 4
    return line[start:line.index('"', start)]


class NetworkChangesTest(NetworkTest):
    def start(self, mode="ETHERNET"):
        self.install_wifi_script()
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf={"NETWORK_MODE": mode})
        self.cb = self.start_canbridge(divisor=DIVISOR, env=self.network_env())

    def next_fragment(self, timeout=15):
        i, line = self.events.wait_line(fragment, timeout, self.seen)
        self.seen = i + 1
        return line

    def test_each_change_of_a_working_ethernet_link_sends_a_fragment(self):
        self.link("eth0", "10.1.2.3/24", mac="00:1a:2b:03:4c:5d")
        self.tool("ping", PING_OK)
        self.tool("nmcli", nmcli_rules("eth0"))
        self.start()
        self.seen = 0
        working = self.next_fragment(20)
        self.assertEqual(member(working, "ipAddress"), "10.1.2.3")

        def lose_ping():
            self.tool("ping", PING_LOST)

        def ping_gone():
            self.remove_tool("ping")

        def ping_back():
            self.tool("ping", PING_OK)
            if not os.path.exists(os.path.join(self.bin_dir, "ping")):
                self.restore_tool("ping")

        steps = [("lost ping", lose_ping, "10.1.2.3"),          # Ping Failed
                 ("ping back", ping_back, "10.1.2.3"),
                 ("ping gone from PATH", ping_gone, "10.1.2.3"),
                 ("ping back", ping_back, "10.1.2.3"),
                 ("peer down", lambda: self.peer("eth0", False), "NA"),
                 ("peer up", lambda: self.peer("eth0", True), "10.1.2.3"),
                 ("address removed", lambda: self.unaddress("eth0"), "No IP")]
        for what, change, address in steps:
            change()
            line = self.next_fragment()
            for key in ("ipAddress", "subnetMask", "dnsAddress"):
                self.assertEqual(member(line, key), address if address != "10.1.2.3" else member(working, key), what)
            # The quality itself is not sent: a ping change gives the same fragment, newer.
            if address == "10.1.2.3":
                self.assertEqual(line.split('"state"')[1], working.split('"state"')[1], what)
        self.cb.wait_log(r"NO IP FOUND\.\.", 5)
        time.sleep(7)
        self.assertIsNone(self.events.find(fragment, self.seen)[1])   # no IP stays no IP

    def test_cellular_sends_none(self):
        self.link("eth0", "10.1.2.3/24")
        self.tool("ping", PING_OK)
        self.start("CELLULAR")
        self.cb.wait_log(r"Check the pending file availability", 60)
        time.sleep(12)                          # four checks
        self.assertIsNone(self.events.find(fragment)[1])
        self.assertEqual(self.calls("ping"), [])
        self.assertEqual(self.calls("nmcli"), [])

    def test_reconnect_runs_the_script_after_the_wait_unless_the_network_came_back(self):
        self.start()
        self.cb.wait_log(r"Script executed successfully: /opt/pellor/can_app/script/setup_wifi_connection\.sh", 10)
        self.wait_until(lambda: len(self.wifi_script_runs()) == 1, 5, "the script's first run")
        # Two requests from the start-up; the one after the script's first run goes out only
        # when the bus connection happens to be up already.
        requests = lambda: self.events.count(gwtest.exact(REQUEST))    # noqa: E731
        self.cb.wait_log(r"Check the pending file availability", 60)
        self.wait_until(lambda: requests() >= 2, 10, "the start-up's requests")
        time.sleep(1)
        before = requests()
        sent = time.time()
        self.connection_status("2")
        self.cb.wait_log(r"Need to reconnect$", 10)
        self.cb.wait_log(r"Waiting for 5 minutes before executing the script$", 5)
        self.wait_until(lambda: len(self.wifi_script_runs()) == 2, 30, "the second run")
        waited = self.wifi_script_runs()[1] - sent
        self.assertTrue(300 / DIVISOR <= waited <= 300 / DIVISOR + 60 / DIVISOR + 2, waited)
        self.wait_until(lambda: requests() == before + 1, 5, "the request after the second run")

        # "2" again after a "3"; a "3" during the wait cancels the run.
        self.connection_status("3")
        self.connection_status("2")
        self.connection_status("3")
        self.cb.wait_log(r"Skip reconnecting as connection state is not INTERNET_DISCONNECTED$", 40)
        time.sleep(4)
        self.assertEqual(len(self.wifi_script_runs()), 2)
        self.assertEqual(requests(), before + 1)


if __name__ == "__main__":
    gwtest.main()
