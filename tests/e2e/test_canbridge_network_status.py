#!/usr/bin/python3
"""canbridge's network check end to end, at its real pace: the first fragment a minute after
start, then nothing while nothing changes. Stand-ins answer for ping and nmcli."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from network_support import NetworkTest, PING_OK, PING_TARGET, nmcli_rules  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
ETHERNET_FRAGMENT = (
    r'^\{"serialNumber":"SIM0001","brandId":"BRANVIK","timestamp":"(\d+)","state":\{"reported":\{'
    r'"networkType":"2","connectionStatus":"1","macAddress":"00:1a:2b:03:4c:5d","ipAddress":"10\.1\.2\.3",'
    r'"subnetMask":"255\.255\.255\.0","dnsAddress":"10\.1\.2\.255","dhcp":"1","networkName":"NA",'
    r'"signalStrengthValue":"NA","wifiSecurityTypeRsrp":"0","wifiFrequencyBandRsrq":"NA"\}\}\}$')


def fragment(line):
    return '"networkType"' in line


class NetworkStatusPaceTest(NetworkTest):
    def test_ethernet_fragment_a_minute_after_start_then_nothing(self):
        self.link("eth0", "10.1.2.3/24", mac="00:1a:2b:03:4c:5d")
        self.tool("ping", PING_OK)
        self.tool("nmcli", nmcli_rules("eth0"))
        events = self.start_listener()
        self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1)
        started = time.monotonic()
        cb = self.start_canbridge(env=self.network_env())
        _, line = events.wait_line(fragment, 80)
        after = time.monotonic() - started
        self.assertTrue(60 <= after <= 70, after)
        match = re.match(ETHERNET_FRAGMENT, line)
        self.assertIsNotNone(match, line)
        self.assertLess(abs(int(match.group(1)) - time.time()), 5)
        self.assertEqual(self.calls("ping"), [["-c", "1", PING_TARGET]] * 2)
        # The next check finds the same status and sends nothing.
        self.wait_until(lambda: len(self.calls("ping")) >= 4, 75, "the second check")
        self.wait_until(lambda: len(self.calls("nmcli")) >= 4, 10, "the second check's address method")
        time.sleep(1)
        self.assertEqual(events.count(fragment), 1)
        self.assertTrue(cb.alive())


if __name__ == "__main__":
    gwtest.main()
