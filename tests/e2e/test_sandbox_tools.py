#!/usr/bin/python3
"""The sandbox and the test tools themselves: the virtual bus hub, the fryer's answers, the
project's D-Bus policy, dbus_listen and mq_tool. Needs no canbridge."""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, fmt, pack, parse  # noqa: E402


def bus_client(test, path="/run/vcan/can0"):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    test.addCleanup(s.close)
    s.connect(path)
    s.settimeout(2)
    return s


def recv_all(sock, wait=0.3):
    """Every packet that arrives within wait seconds."""
    out = []
    sock.settimeout(wait)
    try:
        while True:
            out.append(sock.recv(64))
    except socket.timeout:
        pass
    return out


class SandboxTest(GatewayTest):
    def test_the_clock_cannot_be_set(self):
        with self.assertRaises(PermissionError):
            time.clock_settime(time.CLOCK_REALTIME, time.time())
        self.assertNotEqual(subprocess.run(["date", "-s", "2001-01-01"], capture_output=True).returncode, 0)

    def test_private_namespaces(self):
        with open("/proc/sys/fs/mqueue/msg_max") as f:
            self.assertGreaterEqual(int(f.read()), 100)
        self.assertNotEqual(os.getpid(), 1)            # bash is init of the PID namespace
        with open("/proc/1/cmdline") as f:
            self.assertIn("bash", f.read())
        self.assertEqual(sorted(os.listdir("/sys/class/net")), ["eth0", "eth0-peer", "lo", "wlan0", "wlan0-peer"])
        routes = subprocess.run(["ip", "route"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(routes, "")
        self.assertEqual(socket.gethostname(), "gwtest")


class HubTest(GatewayTest):
    def test_each_frame_reaches_every_other_client_never_its_sender(self):
        sim = self.start_sim({"muted": True})
        a, b, c = bus_client(self), bus_client(self), bus_client(self)
        self.assertTrue(sim.wait_clients(3, 5))
        frame = pack(0x123, b"\x01\x02\x03")
        self.assertEqual(len(frame), 16)
        a.send(frame)
        self.assertEqual(recv_all(b), [frame])
        self.assertEqual(recv_all(c), [frame])
        self.assertEqual(recv_all(a), [])
        self.wait_frame(sim, "123#010203", 2)
        sim.send("10A#0102")                 # the test speaks through the fryer's node: all hear it
        for s in (a, b, c):
            self.assertEqual(recv_all(s), [pack(0x10A, b"\x01\x02")])

    def test_a_packet_that_is_not_one_frame_is_recorded_but_not_delivered(self):
        sim = self.start_sim({"muted": True})
        a, b = bus_client(self), bus_client(self)
        self.assertTrue(sim.wait_clients(2, 5))
        a.send(b"\x01\x02\x03")
        _, rec = self.wait_frame(sim, lambda r: "size=3" in r["text"], 2)
        self.assertEqual(rec["raw"], "010203")
        self.assertEqual(recv_all(b), [])
        self.assertEqual(sim.stats()["bad_packets"], 1)

    def test_frames_a_full_client_cannot_take_are_counted_as_dropped(self):
        sim = self.start_sim({"muted": True})
        idle = bus_client(self)
        idle.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.assertTrue(sim.wait_clients(1, 5))
        sim.send(*["001#00"] * 3000)
        self.wait_until(lambda: sim.stats()["sent"] == 3000, 10, "3000 frames sent")
        st = sim.stats()
        self.assertGreater(st["dropped"], 0)
        self.assertEqual(st["delivered"] + st["dropped"], 3000)
        self.assertEqual(len(recv_all(idle)), st["delivered"])

    def test_frame_texts(self):
        self.assertEqual(fmt(parse("18D#010200414243/9")), "18D#0102004142430000 dlc=9")
        self.assertEqual(fmt(pack(0, b"", 0)), "000#")
        self.assertEqual(fmt(parse("7FF#0011/9")), "7FF#0011000000000000 dlc=9")
        self.assertEqual(fmt(parse("@" + "01" * 16)), "1010101#01 junk")
        self.assertEqual(parse("42#3F"), pack(0x42, b"\x3f"))


class FryerTest(GatewayTest):
    """The fryer's answers to the gateway's start-up requests, byte for byte."""
    CASES = [
        # request, answers (a two-UI fryer: UI 1 full, UI 2 split)
        ("18A#01", ["18B#0102"]),
        ("18A#02", ["18B#0201"]),
        ("18A#04", []),
        ("127#0101", ["128#01010C0003002D00"]),
        ("127#0104", []),                                   # a full vat has no first SIB
        ("127#0108", ["128#0108030000000C00"]),
        ("127#0204", ["128#0204030000000B00"]),
        ("127#0110", []),                                   # no BIB by default
        ("02A#00000001", ["00E#0000020005000900"]),
        ("042#3F", ["001#2401020101", "002#2503040207"]),
        ("15F#0100000000000000", ["14F#010203281E050007"]),
        ("602#", ["601#0000010002000300"]),
        ("177#01", ["178#0100960100A00001"]),
        ("17E#02", ["181#000A0014001E0028"]),
        ("175#000001000000", []),
    ]

    def test_answers(self):
        sim = self.start_sim({"uis": [
            {"vat": "full", "menu": ["FRIES", "NUGGETS"]},
            {"vat": "split", "menu": ["CHICKEN"], "ato_first": 1, "ato_second": 2, "fresh_oil": 3,
             "waste_oil": 4, "energy": 2, "extra": 7, "run_time": [10, 20, 30, 40]}]})
        gw = bus_client(self)
        self.assertTrue(sim.wait_clients(1, 5))
        for request, answers in self.CASES:
            with self.subTest(request=request):
                gw.send(parse(request))
                self.assertEqual([fmt(p) for p in recv_all(gw, 0.15)], answers)

    def test_menu_names_come_in_twelve_chunks(self):
        sim = self.start_sim({"uis": [{"menu": ["FRIES", 'A "QUOTED" NAME']}]})
        gw = bus_client(self)
        self.assertTrue(sim.wait_clients(1, 5))
        gw.send(parse("18C#0101"))
        got = [fmt(p) for p in recv_all(gw)]
        self.assertEqual(len(got), 12)
        self.assertEqual(got[0], "18D#0101004120225155")
        self.assertEqual(got[11], "18D#01010B0000000000")
        gw.send(parse("18C#0102"))                          # beyond the count: no answer
        self.assertEqual(recv_all(gw), [])

    def test_fib_ignore_and_mute(self):
        sim = self.start_sim({"fib_ignore": 2})
        gw = bus_client(self)
        self.assertTrue(sim.wait_clients(1, 5))
        for expect in ([], [], ["00E#0000020005000900"]):
            gw.send(parse("02A#00000001"))
            self.assertEqual([fmt(p) for p in recv_all(gw, 0.15)], expect)
        sim.set(muted=True)
        time.sleep(0.1)
        gw.send(parse("18A#01"))
        self.assertEqual(recv_all(gw), [])

    def test_rules_replace_or_add_answers(self):
        sim = self.start_sim({"rules": [
            {"id": "0x1F0", "prefix": "01", "reply": ["1F1#010005020100"]},
            {"id": "0x18A", "reply": ["18B#0103"], "replace": True, "once": True}]})
        gw = bus_client(self)
        self.assertTrue(sim.wait_clients(1, 5))
        gw.send(parse("1F0#0100050201000000"))
        self.assertEqual([fmt(p) for p in recv_all(gw, 0.15)], ["1F1#010005020100"])
        gw.send(parse("18A#01"))
        self.assertEqual([fmt(p) for p in recv_all(gw, 0.15)], ["18B#0103"])
        gw.send(parse("18A#01"))
        self.assertEqual([fmt(p) for p in recv_all(gw, 0.15)], ["18B#0102"])


class DbusPolicyTest(GatewayTest):
    def as_nobody(self, argv):
        return subprocess.run(["runuser", "-u", "nobody", "--", "env",
                               "DBUS_SYSTEM_BUS_ADDRESS=" + os.environ["DBUS_SYSTEM_BUS_ADDRESS"]] + argv,
                              capture_output=True, text=True, timeout=10)

    def test_root_signals_reach_the_listener_escaped(self):
        events = self.start_listener()
        self.dbus_send('{"a":"line1\nline2\\x"}', "/iotproxy", "org.korvex.IoTProxy", "iotproxy")
        self.dbus_send("other member", "/iotproxy", "org.korvex.IoTProxy", "somethingElse")
        self.dbus_send("last", "/iotproxy", "org.korvex.IoTProxy", "iotproxy")
        events.wait_line(gwtest.exact("last"), 5)
        with open(events.path) as f:
            self.assertEqual(f.read(), '{"a":"line1\\nline2\\\\x"}\nlast\n')
        self.assertEqual(events.lines()[0], '{"a":"line1\nline2\\x"}')

    def test_only_root_owns_the_gateway_names(self):
        self.start_listener(own="org.korvex.IoTAgent", name="agent_name", path="/canbridge",
                            interface="org.korvex.canbridge", member="canbridge")
        r = self.as_nobody([gwtest.DBUS_LISTEN, "--own", "org.korvex.canbridge"])
        self.assertEqual(r.returncode, 3, r.stderr)

    def test_only_root_sends_on_the_gateway_interfaces(self):
        events = self.start_listener()
        commands = self.start_listener(own="org.korvex.IoTAgent", name="commands", path="/canbridge",
                                       interface="org.korvex.canbridge", member="canbridge")
        ui = self.start_listener(own=None, name="ui", path="/syncProxyInterface",
                                 interface="org.korvex.synchronization_proxy_service", member="uiIotEvent")
        for path, iface, member in (("/iotproxy", "org.korvex.IoTProxy", "iotproxy"),
                                    ("/canbridge", "org.korvex.canbridge", "canbridge")):
            # a refused signal is not reported to dbus-send: the receivers show it
            self.as_nobody(["dbus-send", "--system", "--type=signal", path, iface + "." + member, "string:nobody"])
        self.as_nobody(["dbus-send", "--system", "--type=signal", "/syncProxyInterface",
                        "org.korvex.synchronization_proxy_service.uiIotEvent", "string:from-ui"])
        self.dbus_send("root-event", "/iotproxy", "org.korvex.IoTProxy", "iotproxy")
        self.dbus_send("root-command")
        self.dbus_send("root-ui", "/syncProxyInterface", "org.korvex.synchronization_proxy_service", "uiIotEvent")
        events.wait_line(gwtest.exact("root-event"), 5)
        commands.wait_line(gwtest.exact("root-command"), 5)
        ui.wait_line(gwtest.exact("root-ui"), 5)
        self.assertEqual(events.lines(), ["root-event"])
        self.assertEqual(commands.lines(), ["root-command"])
        self.assertEqual(ui.lines(), ["from-ui", "root-ui"])


class MqToolTest(GatewayTest):
    def test_send_recv_info_unlink(self):
        tool = gwtest.MQ_TOOL
        subprocess.run([tool, "send", "/receivelocal", "--create", "530#43414E4F4C41", "000#", "7FF#01/9"], check=True)
        self.assertEqual(subprocess.run([tool, "info", "/receivelocal"], capture_output=True, text=True).stdout,
                         "maxmsg=100 msgsize=72 curmsgs=3\n")
        raw = subprocess.run([tool, "recv", "/receivelocal", "--count", "1", "--raw"],
                             capture_output=True, text=True).stdout.strip()
        self.assertEqual(raw, "30050000" + "06000000" + "43414E4F4C410000" + "00" * 56)
        self.assertEqual(self.mq_recv("/receivelocal", 2), ["000# prio=10", "7FF#0100000000000000 prio=10 dlc=9"])
        self.assertEqual(subprocess.run([tool, "recv", "/receivelocal", "--count", "1", "--timeout", "0.2"]).returncode, 1)
        self.assertEqual(subprocess.run([tool, "unlink", "/receivelocal"]).returncode, 0)
        self.assertFalse(self.queue_exists("receivelocal"))
        self.assertEqual(subprocess.run([tool, "info", "/receivelocal"], capture_output=True).returncode, 1)


if __name__ == "__main__":
    gwtest.main()
