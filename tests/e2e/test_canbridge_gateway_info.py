#!/usr/bin/python3
"""canbridge's gateway information for the fryer end to end: the burst that answers 0x603 by
network mode, with the addresses and MACs of the sandbox's links and the wireless test hook."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from network_support import NetworkTest, PING_OK  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
SUISW = '{"state":{"reported":{"softwareVersion":{"SUISWVersion": "1.2.3"}}}}'


class GatewayInfoTest(NetworkTest):
    def start(self, mode, **env):
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf={"NETWORK_MODE": mode}, version="1.2.3")
        self.tool("ping", PING_OK)
        self.cb = self.start_canbridge(env=self.network_env(**env))
        self.cb.wait_log(r"Check the pending file availability", 60)

    def burst(self):
        """The 0x175 frames answering one 0x603, in order (kinds 1, 0, 3, then 2 or the cellular ones)."""
        start = len(self.sim.records())
        self.sim.send("603#01")
        self.wait_frame(self.sim, lambda r: r["text"].startswith("175#03"), 10, start)
        last, _ = self.wait_frame(self.sim, lambda r: r["text"].startswith("175#02"), 10, start)
        return [r["text"] for r in self.sim.records(start)[:last - start + 1] if r["id"] == 0x175]

    def test_ethernet(self):
        self.link("eth0", "10.1.2.3/24", mac="00:1a:2b:03:4c:5d")
        self.start("ETHERNET")
        mark = len(self.events.lines())
        self.assertEqual(self.burst(), ["175#010A010203", "175#0001020300", "175#03001A2B034C5D", "175#0200000000"])
        self.events.wait_line(gwtest.exact(SUISW), 10, mark)

    def test_cellular_address_of_ppp0(self):
        self.start("CELLULAR")
        start = len(self.sim.records())
        self.sim.send("603#01")
        self.wait_frame(self.sim, "175#0100000000", 10, start)
        self.cb.wait_log(r"ZEPU confirgured with cellular network with interface ppp0", 5)
        self.link("ppp0", "10.64.0.2/32")
        start = len(self.sim.records())
        self.sim.send("603#01")
        _, first = self.wait_frame(self.sim, 0x175, 10, start)
        self.assertEqual(first["text"], "175#010A400002")

    def test_wifi_with_and_without_the_wireless_hook(self):
        self.link("wlan0", "10.9.8.7/24", mac="02:00:00:aa:bb:cc")
        self.wireless("wlan0 -60 -95")
        self.start("WI-FI")
        burst = self.burst()
        self.assertEqual(burst[:3], ["175#010A090807", "175#0001020300", "175#03020000AABBCC"])
        # kind 2: 5 bars, level -60, noise -95, then the connection status (none yet)
        self.assertEqual(burst[3], "175#0205C4A100")
        self.wireless(None)     # the kernel alone: no wireless interface at all
        self.assertEqual(self.burst(), ["175#0100000000", "175#0001020300", "175#03000000000000", "175#0200000000"])


if __name__ == "__main__":
    gwtest.main()
