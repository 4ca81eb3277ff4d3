#!/usr/bin/python3
"""canbridge's Wi-Fi network check and signal end to end, through the wireless test hook (this
kernel has no wireless extensions) and the iwconfig, nmcli and ping stand-ins; the check runs
every 3 s through the clock seam."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from network_support import NetworkTest, PING_OK, iwconfig_rules, nmcli_rules  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
DIVISOR = 20
PASS_PHRASE = "s3cr3t-Phrase"
WIFI_FRAGMENT = (
    r'^\{"serialNumber":"SIM0001","brandId":"BRANVIK","timestamp":"\d+","state":\{"reported":\{'
    r'"networkType":"1","connectionStatus":"1","macAddress":"02:00:00:aa:bb:cc","ipAddress":"10\.9\.8\.7",'
    r'"subnetMask":"255\.255\.255\.0","dnsAddress":"10\.9\.8\.255","dhcp":"0","networkName":"Kitchen  ",'
    r'"signalStrengthValue":"%s","wifiSecurityTypeRsrp":"2","wifiFrequencyBandRsrq":"%s"\}\}\}$')


def fragment(line):
    return '"networkType"' in line


class WifiTest(NetworkTest):
    def setUp(self):
        super().setUp()
        self.link("wlan0", "10.9.8.7/24", mac="02:00:00:aa:bb:cc")
        self.tool("ping", PING_OK)
        self.tool("nmcli", nmcli_rules("wlan0", ipv6="manual"))
        self.tool("iwconfig", iwconfig_rules())
        self.wireless("wlan0 -45 -95")
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf={"NETWORK_MODE": "WI-FI", "KEY_MGMT": "wpa2-psk",
                                                  "SSID": "Kitchen", "PSK": PASS_PHRASE})
        self.cb = self.start_canbridge(divisor=DIVISOR, env=self.network_env())

    def tearDown(self):
        super().tearDown()
        self.assertIsNone(self.cb.log.find(lambda l: PASS_PHRASE in l)[1], "the pass phrase reached the log")

    def test_first_sample_at_once_then_every_tenth_on_the_mean(self):
        i, first = self.events.wait_line(fragment, 20)
        self.assertRegex(first, WIFI_FRAGMENT % ("-45 dBm", "1"))
        first_at = time.monotonic()
        # Ten samples of -52 from now on, the last of them graded on their mean; a new band and
        # name alone are never compared.
        self.wireless("wlan0 -52 -95")
        self.tool("iwconfig", iwconfig_rules(frequency="5.18"))
        _, second = self.events.wait_line(fragment, 60, i + 1)
        self.assertGreaterEqual(time.monotonic() - first_at, 9 * 60 / DIVISOR - 1)
        self.assertRegex(second, WIFI_FRAGMENT % ("-52 dBm", "2"))
        self.assertGreaterEqual(len(self.calls("iwconfig")), 11)
        self.assertEqual(self.calls("iwconfig")[0], ["wlan0"])

    def test_link_down_restarts_the_average(self):
        i, _ = self.events.wait_line(fragment, 20)
        self.peer("wlan0", False)                   # operstate goes "lowerlayerdown"
        i, down = self.events.wait_line(fragment, 15, i + 1)
        self.assertIn('"ipAddress":"NA","subnetMask":"NA","dnsAddress":"NA"', down)
        self.assertIn('"signalStrengthValue":"NA"', down)
        self.wireless("wlan0 -71 -95")
        self.peer("wlan0", True)
        _, up = self.events.wait_line(fragment, 15, i + 1)   # graded at once
        self.assertRegex(up, WIFI_FRAGMENT % ("-71 dBm", "1"))

    def test_signal_bars_at_their_thresholds(self):
        self.cb.wait_log(r"Check the pending file availability", 60)
        for level, bars in ((-73, 5), (-74, 4), (-83, 4), (-84, 3), (-94, 3), (-95, 2)):
            self.wireless("wlan0 %d -99" % level)
            start = len(self.sim.records())
            self.sim.send("603#01")
            _, frame = self.wait_frame(self.sim, lambda r: r["text"].startswith("175#02"), 10, start)
            self.assertEqual(frame["text"], "175#02%02X%02X9D00" % (bars, level & 0xFF), level)
        # A failed statistics request is no reading: 0 bars, not an "Excellent" 0 dBm.
        self.wireless("wlan0 fail")
        start = len(self.sim.records())
        self.sim.send("603#01")
        _, frame = self.wait_frame(self.sim, lambda r: r["text"].startswith("175#02"), 10, start)
        self.assertEqual(frame["text"], "175#0200000000")
        self.cb.wait_log(r"SIOCGIWSTATS ioctl errno\[95\]", 15)   # and the check grades the link NA
        self.events.wait_line(lambda l: fragment(l) and '"ipAddress":"NA"' in l, 15)


if __name__ == "__main__":
    gwtest.main()
