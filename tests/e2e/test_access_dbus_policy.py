#!/usr/bin/python3
"""The shipped D-Bus policy on the private bus: a process of another user can neither own the
gateway's two names nor emit the command signal on "/canbridge" or the event signal on
"/iotproxy"; root can do all of it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest  # noqa: E402

NAMES = ("org.korvex.canbridge", "org.korvex.IoTAgent")
SIGNALS = {"commands": ("/canbridge", "org.korvex.canbridge", "canbridge"),
           "events": ("/iotproxy", "org.korvex.IoTProxy", "iotproxy")}
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def dbus_send(argv, user=()):
    return subprocess.run(list(user) + ["dbus-send", "--system"] + argv, capture_output=True, text=True, timeout=20)


def request_name(name, user=()):
    """RequestName on the bus; the reply's first line (result 1: primary owner) or the error."""
    out = dbus_send(["--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.RequestName", "string:" + name, "uint32:4"], user)
    return out.returncode, (out.stdout + out.stderr).strip()


def emit(signal, text, user=()):
    path, interface, member = signal
    return dbus_send(["--type=signal", path, "%s.%s" % (interface, member), "string:" + text], user)


class DbusPolicyTest(GatewayTest):
    def test_other_users_can_neither_own_nor_emit_root_can(self):
        for name in NAMES:
            rc, text = request_name(name, NOBODY)
            self.assertNotEqual(rc, 0, name)
            self.assertIn("AccessDenied", text, name)
            rc, text = request_name(name)
            self.assertEqual(rc, 0, text)
            self.assertTrue(text.endswith("uint32 1"), text)   # primary owner (released at exit)

        listeners = {
            "events": self.start_listener(),
            "commands": self.start_listener(own=NAMES[1], name="commands", path=SIGNALS["commands"][0],
                                            interface=SIGNALS["commands"][1], member=SIGNALS["commands"][2]),
        }
        for kind, signal in SIGNALS.items():
            # The bus takes the connection; only the signal is refused (dbus-send does not wait).
            self.assertEqual(emit(signal, "from-nobody-" + kind, NOBODY).returncode, 0, kind)
            self.assertEqual(emit(signal, "from-root-" + kind).returncode, 0)
        for kind, lines in listeners.items():
            # The bus keeps the order of one sender's messages, not across senders: root's text
            # arriving after nobody's was sent is the sign that nobody's was dropped.
            lines.wait_line(lambda l, kind=kind: l == "from-root-" + kind, 10)
            self.assertFalse([l for l in lines.lines() if "from-nobody" in l], kind)


if __name__ == "__main__":
    gwtest.main()
