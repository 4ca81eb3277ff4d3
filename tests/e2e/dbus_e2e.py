"""Shared by the D-Bus end-to-end scripts of canbridge: a started canbridge against the simulated
fryer, the fake UI peer, and the frames canbridge wrote since start-up ended."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools/e2e"))
sys.path.insert(0, os.path.join(HERE, "../../tools/fake_ui_peer"))
from gwtest import GatewayTest, CAN_APP  # noqa: E402
import fake_ui_peer as ui  # noqa: E402,F401

# UI 1 a full vat (frypot 1, right position), UI 2 a split vat (frypots 2 left and 3 right).
# 0x027 passes the receive filter and is ignored: it keeps the bus from going silent.
FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}, {"vat": "split", "menu": ["CHICKEN"]}],
         "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
DIVISOR = 10                      # the listener's 5-s pause becomes 0.5 s
PAUSE = 5.0 / DIVISOR
COMMAND_IDS = {0x061, 0x14F, 0x15F, 0x1F0, 0x175}
SELF_RESTART = CAN_APP + "/selfRestart.dat"
JOIN_LIMIT = 112638


class DbusCase(GatewayTest):
    def start(self, network="ETHERNET"):
        self.events = self.start_listener()
        self.peer = ui.FakeUiPeer(self, answer_retrieve=True).start()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3", conf={"NETWORK_MODE": network})
        self.cb = self.start_canbridge(divisor=DIVISOR)
        self.cb.wait_log(r"Check the pending file availability", 90)
        self.mark = len(self.sim.records())

    def tearDown(self):
        if getattr(self, "peer", None):
            self.peer.stop()
        GatewayTest.tearDown(self)

    def command_frames(self, start=None):
        start = self.mark if start is None else start
        return [r for r in self.sim.records(start) if r.get("id") in COMMAND_IDS]

    def send_args(self, *args):
        subprocess.run(["dbus-send", "--system", "--type=signal", "/canbridge", "org.korvex.canbridge.canbridge"]
                       + ["string:" + a for a in args], check=True, timeout=10)
