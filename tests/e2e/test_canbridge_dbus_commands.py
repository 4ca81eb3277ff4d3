#!/usr/bin/python3
"""canbridge's command intake on the D-Bus command signal, end to end: the UI's fryer commands
(played by the fake UI peer) become their CAN frames in order, one text per pause; the agent's
texts (restart, modem data, connection status) have their effects; unknown and oversized texts
change nothing."""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/fake_ui_peer"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, CAN_APP  # noqa: E402
import fake_ui_peer as ui  # noqa: E402

# UI 1 a full vat (frypot 1, right position), UI 2 a split vat (frypots 2 left and 3 right).
# 0x027 passes the receive filter and is ignored: it keeps the bus from going silent.
FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}, {"vat": "split", "menu": ["CHICKEN"]}],
         "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
DIVISOR = 10                      # the listener's 5-s pause becomes 0.5 s
PAUSE = 5.0 / DIVISOR
COMMAND_IDS = {0x061, 0x14F, 0x15F, 0x1F0, 0x175}
SELF_RESTART = CAN_APP + "/selfRestart.dat"
JOIN_LIMIT = 112638


class DbusCommandTest(GatewayTest):
    def start(self, network="ETHERNET"):
        self.events = self.start_listener()
        self.peer = ui.FakeUiPeer(self).start()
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

    def test_ui_commands_in_a_burst_are_handled_in_order(self):
        self.start()
        burst = [
            (ui.oil_quality(2, 300, 9), "061#02012C0900000000"),
            (ui.oqs_filter_settings(3), "15F#0201000000000000"),
            (ui.set_oqs_setting(1, 2, 3, 300, 20, 5, 1, 7), "14F#0102032C14050107"),
            (ui.remote_start_cook(1, 2, 3), "1F0#0101010203000000"),
            (ui.command_text("remoteCancelCook", frypot_id=3, lane_id=4, command_value=9), "1F0#0201020400000000"),
            (ui.remote_set_recipe_lane(2, 1, 5), "1F0#0200030105000000"),
            (ui.blink(1, 0, 1), "1F0#0101040001000000"),
            (json.dumps({"event": "UpdateAvailable", "fileType": "MENU"}), None),   # the agent's, for the UI
            (ui.remote_start_cook(9, 1, 2), None),                                # no such frypot
            (ui.oil_quality(0, 300, 9), None),
        ]
        for text, _ in burst:
            self.peer.send(text)
        expected = [f for _, f in burst if f]
        self.wait_until(lambda: len(self.command_frames()) >= len(expected), 30, "the command frames")
        time.sleep(3 * PAUSE)
        frames = self.command_frames()
        self.assertEqual([r["text"] for r in frames], expected)
        with self.subTest("one text per pause"):
            gaps = [b["t"] - a["t"] for a, b in zip(frames, frames[1:])]
            self.assertTrue(all(g >= PAUSE * 0.9 for g in gaps), gaps)
        with self.subTest("unknown frypot: remoteCookResp status 11"):
            _, line = self.peer.wait_result(r'"remoteCookResp"', 10)
            self.assertEqual(line, '{ "frypot_id": 9, "lane_id": 1, "command_value": 2, '
                                   '"event": "remoteCookResp", "cmd": "1", "status": "11" }')
            self.assertEqual(len(self.peer.result_events("remoteCookResp")), 1)
        with self.subTest("MODULE-DEPENDENT (frypotStatus): the oil-quality values of frypot 2 are reported"):
            self.events.wait_line(r'"event":"frypotStatus","logData":"0,\d+,2,.*,30,9,1,\d+"', 10)
        with self.subTest("the UI peer saw the agent's text"):
            self.peer.received.wait_line(r'"UpdateAvailable"', 5)

    def test_joined_arguments_and_the_join_limit(self):
        self.start()
        # Two arguments join into one text.
        self.send_args('{"event":"blink","frypot_id":1,', '"lane_id":2,"command_value":3}')
        # One argument over the limit is skipped: an empty text, nothing handled.
        self.send_args(ui.blink(2, 0, 1) + " " * (JOIN_LIMIT + 1 - len(ui.blink(2, 0, 1))))
        # Exactly at the limit (keys found anywhere): handled.
        text = '{"event":"blink","frypot_id":3,"lane_id":1,"command_value":4,"pad":"'
        text += "x" * (JOIN_LIMIT - len(text) - 2) + '"}'
        self.assertEqual(len(text), JOIN_LIMIT)
        self.send_args(text)
        self.wait_until(lambda: len(self.command_frames()) >= 2, 20, "two blink frames")
        time.sleep(3 * PAUSE)
        self.assertEqual([r["text"] for r in self.command_frames()],
                         ["1F0#0101040203000000", "1F0#0201040104000000"])

    def test_connection_status_in_ethernet_mode(self):
        self.start()
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "3", "timestamp": 1700000000}))
        self.peer.send(json.dumps({"event": "IoTConnectionStatus"}))          # no status: "0"
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "2", "timestamp": 1700000001}))
        self.wait_until(lambda: len(self.command_frames()) >= 3, 20, "three status frames")
        self.assertEqual([r["text"] for r in self.command_frames()],
                         ["175#0200000003", "175#0200000000", "175#0200000002"])
        self.cb.wait_log(r"Sending Ethernet connection status via wifi message", 1)

    def test_modem_data_is_kept_for_the_cellular_frames(self):
        self.start(network="CELLULAR")
        self.peer.send(json.dumps({"event": "pellorModemData", "IMEI": "123456789012345",
                                   "SIM_NUM": "8991101200003204510", "Signal Str": "21", "imeiLength": "15"}))
        time.sleep(2 * PAUSE)
        self.assertEqual(self.command_frames(), [], "modem data alone sends nothing")
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "1", "timestamp": 1700000000}))
        self.wait_until(lambda: len(self.command_frames()) >= 7, 20, "the cellular frames")
        self.assertEqual([r["text"] for r in self.command_frames()], [
            "175#04150100000000", "175#05123456789012", "175#0634500000000F",
            "175#07133839393131", "175#08303132303030", "175#09303332303435", "175#0A313000000000"])

    def test_restart_request_marks_the_restart_and_ends_with_0(self):
        self.start()
        self.assertFalse(os.path.exists(SELF_RESTART))
        t0 = time.monotonic()
        self.peer.send(json.dumps({"event": "pellorRestartRequest", "reason": "config"}))
        self.assertEqual(self.cb.wait_exit(10), 0)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertTrue(os.path.exists(SELF_RESTART), "selfRestart.dat missing")
        self.cb.wait_log(r"Received request to restart PELLOR services", 1)
        self.cb.wait_log(r"reboot intiated \.\. close db semaphore and can port \.\.", 1)
        # The next start is a requested restart, not a power-on.
        cb = self.start_canbridge(divisor=DIVISOR)
        cb.wait_log(r"AUTO REBOOT HAPPENED\.{11}$", 15)
        self.assertIsNone(cb.log.find(r"BATTERY RESTARTED")[1])
        self.assertFalse(os.path.exists(SELF_RESTART))


if __name__ == "__main__":
    gwtest.main()
