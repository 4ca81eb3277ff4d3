"""Helpers for the end-to-end tests of canbridge's network side (inside the sandbox only, like
gwtest): stand-ins for the outside tools, the links eth0, wlan0 and ppp0, the wireless test hook,
the Wi-Fi set-up script, the SNTP responder on loopback and the time servers' names.

    class T(NetworkTest):
        def test_x(self):
            self.tool("ping", PING_OK)                        # what the stand-in answers
            self.link("eth0", "10.1.2.3/24", mac="00:1a:2b:03:4c:5d")
            cb = self.start_canbridge(env=self.network_env())  # stand-ins first on PATH
            ...
            self.assertEqual(self.calls("ping")[-1], ["-c", "1", "8.8.8.8"])

Links, /etc/hosts and /etc/resolv.conf are put back after each case.
"""
import json
import os
import subprocess
import time

import gwtest
from gwtest import GatewayTest, LineFile, CAN_APP

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standins", "standin.py")
WIFI_SCRIPT_SOURCE = os.path.join(HERE, "standins", "setup_wifi_connection.sh")
SNTP_RESPONDER = os.path.join(gwtest.SOURCE_DIR, "tools", "sntp_responder", "sntp_responder.py")
WIFI_SCRIPT = CAN_APP + "/script/setup_wifi_connection.sh"
TOOLS = ("ping", "nmcli", "iwconfig", "hwclock")
BASE_LINKS = ("eth0", "wlan0")          # made by the sandbox

# canbridge's time servers, in its order, and the loopback address each is mapped to.
NTP_SERVERS = ["pool.ntp.org", "0.pool.ntp.org", "1.pool.ntp.org", "time.google.com",
               "time.cloudflare.com", "time.nist.gov", "time.windows.com"]
NTP_ADDRESSES = ["127.0.1.%d" % i for i in range(1, 8)]
NTP_EPOCH_OFFSET = 2208988800
PING_TARGET = "8.8.8.8"

PING_OK = [{"stdout": "PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.\n"
                      "64 bytes from 8.8.8.8: icmp_seq=1 ttl=117 time=10.2 ms\n\n"
                      "--- 8.8.8.8 ping statistics ---\n"
                      "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                      "rtt min/avg/max/mdev = 10.2/10.2/10.2/0.000 ms\n"}]
PING_LOST = [{"stdout": "PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.\n\n"
                        "--- 8.8.8.8 ping statistics ---\n"
                        "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n", "rc": 1}]


def nmcli_rules(device, uuid="5f1c0a3e-8f2b-4c1d-9a77-3b2e6d1f0c42", ipv4="manual", ipv6="auto"):
    """NetworkManager knowing one connection of the device with these address methods."""
    return [{"args": ["-t", "-f", "UUID,DEVICE", "connection", "show"],
             "stdout": "0b9d2c4e-1111-2222-3333-444455556666:\n%s:%s\n" % (uuid, device)},
            {"args": ["--fields", "ipv4.method,ipv6.method", "connection", "show", uuid],
             "stdout": "ipv4.method:                            %s\n"
                       "ipv6.method:                            %s\n" % (ipv4, ipv6)}]


def iwconfig_rules(essid="Kitchen", frequency="2.437"):
    return [{"args": ["wlan0"],
             "stdout": 'wlan0     IEEE 802.11  ESSID:"%s"  \n'
                       "          Mode:Managed  Frequency:%s GHz  Access Point: 00:11:22:33:44:55   \n"
                       "          Link Quality=60/70  Signal level=-50 dBm  \n\n" % (essid, frequency)}]


class NetworkTest(GatewayTest):
    def setUp(self):
        super().setUp()
        self.bin_dir = os.path.join(self.dir, "bin")
        self.standin_dir = os.path.join(self.dir, "standins")
        os.makedirs(self.bin_dir)
        os.makedirs(self.standin_dir)
        for tool in TOOLS:
            os.symlink(STANDIN, os.path.join(self.bin_dir, tool))
        self.wireless_file = os.path.join(self.dir, "wireless.hook")
        self.clock_record = os.path.join(self.dir, "clock.record")
        self.wifi_marker = os.path.join(self.dir, "setup_wifi_connection.runs")
        self.made_links = []
        self.saved_files = {}
        for path in ("/etc/hosts", "/etc/resolv.conf"):
            try:
                with open(path) as f:
                    self.saved_files[path] = f.read()
            except FileNotFoundError:
                self.saved_files[path] = None

    def tearDown(self):
        super().tearDown()
        for name in self.made_links:
            subprocess.run(["ip", "link", "del", name], stderr=subprocess.DEVNULL)
        for name in BASE_LINKS:
            subprocess.run(["ip", "addr", "flush", "dev", name], stderr=subprocess.DEVNULL)
            subprocess.run(["ip", "link", "set", name + "-peer", "up"], stderr=subprocess.DEVNULL)
            subprocess.run(["ip", "link", "set", name, "up"], stderr=subprocess.DEVNULL)
        for path, text in self.saved_files.items():
            if text is None:
                if os.path.exists(path):
                    os.unlink(path)
            else:
                with open(path, "w") as f:
                    f.write(text)

    # ---- the daemon's surroundings
    def network_env(self, wireless_hook=True, clock_hook=True):
        """Environment for canbridge: the stand-ins first on PATH, the marker of the Wi-Fi script,
        and the two test-build hooks (the wireless answers, the clock record)."""
        env = {"PATH": self.bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               "GW_STANDIN_DIR": self.standin_dir, "GW_WIFI_MARKER": self.wifi_marker}
        if wireless_hook:
            env["GATEWAY_WIRELESS_FILE"] = self.wireless_file
        if clock_hook:
            env["GATEWAY_CLOCK_RECORD"] = self.clock_record
        return env

    def tool(self, name, rules):
        """What the stand-in `name` answers from now on (see tools/e2e/standins/standin.py)."""
        path = os.path.join(self.standin_dir, name + ".json")
        with open(path + ".tmp", "w") as f:
            json.dump(rules, f)
        os.rename(path + ".tmp", path)

    def remove_tool(self, name):
        os.unlink(os.path.join(self.bin_dir, name))

    def restore_tool(self, name):
        os.symlink(STANDIN, os.path.join(self.bin_dir, name))

    def calls(self, name):
        """The argument lists of every call of the stand-in so far."""
        try:
            with open(os.path.join(self.standin_dir, name + ".calls")) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wireless(self, line):
        """The wireless hook's answer: "IFACE LEVEL NOISE" (dBm), "IFACE fail", or None (no
        wireless interface)."""
        if line is None:
            if os.path.exists(self.wireless_file):
                os.unlink(self.wireless_file)
            return
        with open(self.wireless_file + ".tmp", "w") as f:
            f.write(line + "\n")
        os.rename(self.wireless_file + ".tmp", self.wireless_file)

    def clock_records(self):
        try:
            with open(self.clock_record) as f:
                return [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def install_wifi_script(self):
        os.makedirs(os.path.dirname(WIFI_SCRIPT), exist_ok=True)
        with open(WIFI_SCRIPT_SOURCE) as src, open(WIFI_SCRIPT, "w") as dst:
            dst.write(src.read())
        os.chmod(WIFI_SCRIPT, 0o755)

    def wifi_script_runs(self):
        """Seconds since 1970 of every run of the Wi-Fi set-up script."""
        try:
            with open(self.wifi_marker) as f:
                return [float(line.split()[0]) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    # ---- links
    def link(self, name, address=None, mac=None, up=True):
        """The veth link `name` (made when missing) with the MAC and the one IPv4 address given
        (None: no address); its peer is up, so the link has carrier."""
        if not os.path.exists("/sys/class/net/" + name):
            subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "-peer"], check=True)
            self.made_links.append(name)
        if mac:
            subprocess.run(["ip", "link", "set", "dev", name, "address", mac], check=True)
        subprocess.run(["ip", "addr", "flush", "dev", name], check=True)
        if address:
            subprocess.run(["ip", "addr", "add", address, "brd", "+", "dev", name], check=True)
        subprocess.run(["ip", "link", "set", name + "-peer", "up"], check=True)
        subprocess.run(["ip", "link", "set", name, "up" if up else "down"], check=True)

    def peer(self, name, up):
        """Takes the far end of the link down or up again (the link loses or regains carrier)."""
        subprocess.run(["ip", "link", "set", name + "-peer", "up" if up else "down"], check=True)

    def unaddress(self, name):
        subprocess.run(["ip", "addr", "flush", "dev", name], check=True)

    # ---- name lookups and the time servers
    def map_ntp_hosts(self, names=NTP_SERVERS):
        """The time servers' names resolve to loopback addresses in the sandbox's /etc/hosts; a
        name left out does not resolve (the sandbox has no route to any name server)."""
        with open("/etc/hosts", "w") as f:
            f.write("127.0.0.1\tlocalhost\n")
            for name, address in zip(NTP_SERVERS, NTP_ADDRESSES):
                if name in names:
                    f.write("%s\t%s\n" % (address, name))
        with open("/etc/resolv.conf", "w") as f:
            f.write("nameserver 127.0.0.53\n")     # nothing listens: a lookup fails at once

    def start_sntp(self, parts):
        """The SNTP responder; parts maps a server name to its part ({"mode": "good",
        "transmit": T}, "zero", "short", "silent"). Returns its record (LineFile of JSON lines)."""
        self.sntp_config = os.path.join(self.dir, "sntp.json")
        self.set_sntp(parts)
        record = os.path.join(self.dir, "sntp.jsonl")
        open(record, "w").close()
        p = self.spawn(["/usr/bin/python3", SNTP_RESPONDER, "--config", self.sntp_config, "--record", record],
                       "sntp_responder")
        ready = LineFile(os.path.join(self.dir, "sntp_responder.out"))
        self._wait(lambda: ready.find("^READY")[1], 5, "sntp_responder READY", p)
        return LineFile(record, json.loads)

    def set_sntp(self, parts):
        by_address = {NTP_ADDRESSES[NTP_SERVERS.index(name)]: part for name, part in parts.items()}
        with open(self.sntp_config + ".tmp", "w") as f:
            json.dump(by_address, f)
        os.rename(self.sntp_config + ".tmp", self.sntp_config)

    # ---- canbridge's texts
    def connection_status(self, status):
        self.dbus_send('{"event":"IoTConnectionStatus","timestamp":%d,"status":"%s"}' % (int(time.time()), status))


__all__ = ["NetworkTest", "PING_OK", "PING_LOST", "nmcli_rules", "iwconfig_rules", "NTP_SERVERS", "NTP_ADDRESSES",
           "NTP_EPOCH_OFFSET", "PING_TARGET", "WIFI_SCRIPT"]
