#!/usr/bin/python3
"""canbridge's command intake on the D-Bus command signal, end to end: the UI's fryer commands
(played by the fake UI peer) become their CAN frames in order, one text per pause; unknown and
oversized texts change nothing; arguments are joined up to the limit."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_e2e import DbusCase, PAUSE, JOIN_LIMIT, ui  # noqa: E402
import gwtest  # noqa: E402


class DbusCommandTest(DbusCase):
    def test_ui_commands_in_a_burst_are_handled_in_order(self):
        ui_events = self.start_listener(own=None, name="ui_events", path=ui.UI_PATH, interface=ui.UI_INTERFACE,
                                        member=ui.UI_MEMBER)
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
            (json.dumps({"event": "retrievefilereq", "fileType": "logs"}), None),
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
            self.events.wait_line(r'"event":"frypotStatus","logData":"0,\d+,\d+,\d+,2,(-?\d+,){14}30,9,1,\d+"', 10)
        with self.subTest("the UI peer saw the agent's texts and answered the file request"):
            self.peer.received.wait_line(r'"UpdateAvailable"', 5)
            ui_events.wait_line(lambda l: l == '{"event":"retrievefileresp","fileType":"logs"}', 5)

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


if __name__ == "__main__":
    gwtest.main()
