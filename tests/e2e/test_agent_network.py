#!/usr/bin/python3
"""cloudagent's network report on a real veth link, byte for byte: at the first connect, then by
its counters; dhcp, static and manual configuration, the link down, no address; no report without
a serial number; and the resolver link of the pre-check."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, SHADOW_TOPIC, read  # noqa: E402

NM_RESOLV = "/run/NetworkManager/resolv.conf"


def report(mac, ip, mask, dns, dhcp, full=True):
    head = '"networkType":"2",' if full else ""
    return ('{"state":{"reported":{%s"macAddress": "%s","ipAddress": "%s","subnetMask": "%s","dnsAddress": "%s",'
            '"dhcp": "%s","networkName": "NA","wifiSecurityTypeRsrp":"NA","signalLevel": "NA",'
            '"signalStrengthValue": "NA","wifiFrequencyBandRsrq":"NAGHz"}}}' % (head, mac, ip, mask, dns, dhcp))


class NetworkReportTest(CloudMixin, AgentTest):
    def setUp(self):
        super().setUp()
        subprocess.run(["ip", "addr", "flush", "dev", "eth0"], check=True)
        subprocess.run(["ip", "link", "set", "eth0-peer", "up"], check=True)
        self.mac = read("/sys/class/net/eth0/address").strip()

    def interfaces(self, kind):
        os.makedirs("/etc/network", exist_ok=True)
        with open("/etc/network/interfaces", "w") as f:
            f.write("auto lo\niface lo inet loopback\niface eth0 inet %s\n" % kind)

    def reports(self, start=0):
        return [p for t, p in self.messages()[start:] if t == SHADOW_TOPIC and '"reported":{"' in p
                and "macAddress" in p]

    def run_agent(self, then=None, count=1, timeout=20):
        start = len(self.messages())
        agent = self.start_connected_agent()
        self.wait_until(lambda: len(self.reports(start)) >= count, timeout, "%d network reports" % count)
        agent.proc.kill()
        agent.proc.wait()
        return self.reports(start)

    def test_connected_forms_and_counters(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        os.makedirs(os.path.dirname(NM_RESOLV), exist_ok=True)
        with open(NM_RESOLV, "w") as f:
            f.write("nameserver 127.0.0.1\n")
        subprocess.run(["ip", "addr", "add", "198.51.100.7/24", "broadcast", "198.51.100.255", "dev", "eth0"],
                       check=True)
        self.interfaces("dhcp")
        t0 = time.monotonic()
        got = self.run_agent(count=2, timeout=60)
        self.assertEqual(got[0], report(self.mac, "198.51.100.7", "255.255.255.0", "198.51.100.255", "yes"))
        # twenty report ticks later (one a "minute", divisor 60) the short form
        self.assertEqual(got[1], report(self.mac, "198.51.100.7", "255.255.255.0", "198.51.100.255", "yes", False))
        self.assertGreater(time.monotonic() - t0, 15)
        self.assertEqual(os.readlink("/etc/resolv.conf"), NM_RESOLV)
        for kind, dhcp in (("static", "no"), ("manual", "NA")):
            self.interfaces(kind)
            got = self.run_agent()
            self.assertEqual(got[0], report(self.mac, "198.51.100.7", "255.255.255.0", "198.51.100.255", dhcp))
        self.assert_no_secrets()

    def test_link_down_and_no_address_report_every_minute(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        if os.path.lexists("/etc/resolv.conf"):
            os.unlink("/etc/resolv.conf")
        with open("/etc/resolv.conf", "w") as f:
            f.write("nameserver 192.0.2.53\n")
        if os.path.exists(NM_RESOLV):
            os.unlink(NM_RESOLV)
        self.interfaces("dhcp")
        down = report("0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "yes")
        short = report("0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "yes", False)
        got = self.run_agent(count=3)                                        # no address
        self.assertEqual(got, [down, short, short])
        subprocess.run(["ip", "addr", "add", "198.51.100.7/24", "dev", "eth0"], check=True)
        subprocess.run(["ip", "link", "set", "eth0-peer", "down"], check=True)   # carrier lost
        got = self.run_agent(count=3)
        self.assertEqual(got[0], down)
        self.assertEqual(got[1:], [short, short])
        # the resolver file of the link does not exist: resolv.conf stays as it was
        self.assertFalse(os.path.islink("/etc/resolv.conf"))
        self.assertEqual(read("/etc/resolv.conf"), "nameserver 192.0.2.53\n")

    def test_no_report_without_serial_number(self):
        self.write_agent_fixtures(mode=3, fryer_conf={"SERIAL_NUMBER": "notConfigured"})
        self.setup_cloud()
        self.interfaces("dhcp")
        agent = self.start_agent(divisor=60)
        agent.wait_log(r"IOT agent connected to cloud$", 30)
        i, _ = agent.wait_log(r"WARN: .*publish disabled or serial number not configured$", 10)
        agent.wait_log(r"WARN: .*publish disabled or serial number not configured$", 10, i + 1)
        self.assertEqual([m for m in self.messages() if "macAddress" in m[1]], [])
        self.assertEqual(agent.log.count("get Network--> jsonPublishData"), 0)


if __name__ == "__main__":
    gwtest.main()
