#!/usr/bin/python3
"""canbridge where the board differs from a developer's machine: the system bus daemon restarts
under it, it is started with an empty environment, and a UI has no menu items."""
import os
import re
import signal
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dbus_e2e import FRYER, DIVISOR, ui  # noqa: E402
import gwtest  # noqa: E402
from gwtest import GatewayTest, CANBRIDGE  # noqa: E402

CLOSED = r"D-Bus connection closed"
RESTORED = r"D-Bus connection restored"
UNKNOWN_FRYPOT_ANSWER = ('{ "frypot_id": 9, "lane_id": 1, "command_value": 2, '
                         '"event": "remoteCookResp", "cmd": "1", "status": "11" }')


class BusRestartTest(GatewayTest):
    def restart_bus(self):
        """Kills the bus daemon and starts a new one at the same address; returns the time the
        new one listens."""
        bus = getattr(self, "bus", self.procs[0])      # the case's first process is its bus
        bus.kill()
        bus.wait()
        self.start_bus()
        self.bus = self.procs[-1]
        return time.monotonic()

    def commands_work(self, events):
        """A blink reaches the fryer and an unknown frypot's cook answer reaches the listener."""
        mark, seen = len(self.sim.records()), len(events.lines())
        self.dbus_send(ui.blink(1, 0, 1))
        self.wait_frame(self.sim, "1F0#0101040001000000", 10, mark)
        self.dbus_send(ui.remote_start_cook(9, 1, 2))
        events.wait_line(gwtest.exact(UNKNOWN_FRYPOT_ANSWER), 10, seen)

    def answered_again(self, events, back, deadline):
        """Sends the unknown-frypot command every half second until its answer arrives; the
        seconds from the new bus to the answer."""
        while events.find(gwtest.exact(UNKNOWN_FRYPOT_ANSWER))[1] is None:
            if time.monotonic() - back > deadline:
                raise AssertionError("no event from canbridge %ss after the bus came back" % deadline)
            self.dbus_send(ui.remote_start_cook(9, 1, 2))
            time.sleep(0.5)
        return time.monotonic() - back

    def test_bus_daemon_restarts_and_canbridge_reconnects(self):
        events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        cb = self.start_canbridge(divisor=DIVISOR)
        cb.wait_log(r"Check the pending file availability", 90)
        self.commands_work(events)

        for turn in (1, 2):
            with self.subTest(restart=turn):
                back = self.restart_bus()
                events = self.start_listener(name="events%d" % turn)
                # A command is taken and its event sent again, on the new connection.
                self.assertLess(self.answered_again(events, back, 20), 5)
                self.commands_work(events)
                self.assertEqual(cb.log.count(CLOSED), turn, "the loss is logged once")
                self.assertEqual(cb.log.count(RESTORED), turn, "the recovery is logged once")
        self.assertTrue(cb.alive())
        cb.signal(signal.SIGTERM)
        self.assertEqual(cb.wait_exit(10), 15)


class EmptyEnvironmentTest(GatewayTest):
    STAND_IN = "/usr/sbin/pkill"
    MARK = "/run/gwtest/pkill.args"
    TIME_SERVICE = "/etc/init.d/S48rtcsync"

    def tearDown(self):
        for path in (self.STAND_IN, self.MARK, self.TIME_SERVICE, "/etc/init.d/K48rtcsync",
                     "/run/dbus/system_bus_socket"):
            if os.path.lexists(path):
                os.unlink(path)
        GatewayTest.tearDown(self)

    def test_started_with_env_i_finds_a_tool_in_usr_sbin(self):
        # /usr and /etc are the sandbox's overlays. /usr/sbin comes before /usr/bin in the full
        # search path, so the stand-in runs only when canbridge searches the sbin folders.
        self.assertFalse(os.path.exists(self.STAND_IN), "the sandbox has its own pkill in /usr/sbin")
        with open(self.STAND_IN, "w") as f:
            f.write('#!/bin/sh\necho "$@" > %s\n' % self.MARK)
        os.chmod(self.STAND_IN, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        os.makedirs(os.path.dirname(self.TIME_SERVICE), exist_ok=True)
        open(self.TIME_SERVICE, "w").close()
        # Without an environment the bus is found at its standard place.
        os.makedirs("/run/dbus", exist_ok=True)
        os.symlink("/run/gwtest/system_bus_socket", "/run/dbus/system_bus_socket")

        events = self.start_listener()
        self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        p = self.spawn(["/usr/bin/env", "-i", CANBRIDGE], "canbridge", cwd=work, env={})
        cb = gwtest.CanBridge(p, os.path.join(self.dir, "canbridge.out"))

        self.wait_until(lambda: os.path.exists(self.MARK), 15, "the stand-in pkill to run")
        with open(self.MARK) as f:
            self.assertEqual(f.read(), "sntp\n")
        self.assertTrue(os.path.exists("/etc/init.d/K48rtcsync"))
        events.wait_line(r'"event":"health"', 15)
        self.assertIsNone(cb.log.find(r"could not be started")[1])
        cb.signal(signal.SIGTERM)
        self.assertEqual(cb.wait_exit(10), 15)


class EmptyMenuTest(GatewayTest):
    def test_a_ui_without_menu_items_does_not_hold_the_start_up(self):
        events = self.start_listener()
        sim = self.start_sim({"uis": [{"vat": "full", "menu": []}, {"vat": "split", "menu": ["CHICKEN"]}]})
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 90)
        menu = [r["text"] for r in sim.records() if r.get("id") in (0x18A, 0x18C)]
        self.assertEqual(menu, ["18A#01", "18A#02", "18C#0200"])
        self.assertEqual(cb.log.count(re.escape("Max menudetails received")), 2)
        for text in ('{"state":{"reported":{"totalFrypots":"3"}}}',
                     '{"state":{"reported":{"softwareVersion":{"SUISWVersion": "1.2.3"}}}}',
                     '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId1": '
                     '{"UIBSWVersion": "12.03.045"}}}}}}',
                     '{"state":{"reported":{"softwareVersion":{"FIBSWVersion": "02.05.009"}}}}'):
            with self.subTest(event=text):
                events.wait_line(gwtest.exact(text), 10)


if __name__ == "__main__":
    gwtest.main()
