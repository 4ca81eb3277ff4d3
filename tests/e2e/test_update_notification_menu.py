#!/usr/bin/python3
"""A menu waiting in the hand-off folder: announced to the controller every 11 s until it answers;
given up in the sixth round without an answer; reported done by the controller otherwise."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, exact  # noqa: E402
from update_support import HANDOFF, UpdateMixin, frames  # noqa: E402

MENU_FAILED = '{"event":"fileDownload","type":"menu","fileType":"MENU","status":1}'
MENU_DONE = '{"event":"fileDownload","type":"menu","fileType":"MENU","status":0}'


class MenuNotificationTest(UpdateMixin, GatewayTest):
    def test_four_repeats_then_the_sixth_round_gives_up(self):
        listener, sim, cb = self.started_canbridge()
        start = len(sim.records())
        with open(HANDOFF + "/MENU.cbr", "wb") as f:
            f.write(b"menu")
        times, index = [], start
        for _ in range(5):
            index, record = self.wait_frame(sim, "1A2#0010", 30, index)
            times.append(record["mono"])
            index += 1
        for earlier, later in zip(times, times[1:]):
            self.assertGreaterEqual(later - earlier, 10.0, "repeats come 11 s apart")
            self.assertLess(later - earlier, 25.0)
        index, withdrawn = self.wait_frame(sim, "157#01", 30, index)
        self.assertGreaterEqual(withdrawn["mono"] - times[-1], 10.0)
        listener.wait_line(exact(MENU_FAILED), 5)
        cb.wait_log(r"Remove Menu file and Send CAN/Notify Failed for Menu$", 1)
        cb.wait_log(r"Send Menu Delete Notification$", 1)
        self.assertFalse(os.path.exists(HANDOFF + "/MENU.cbr"))
        self.assertEqual(frames(sim, start, {0x1A2, 0x157}), ["1A2#0010"] * 5 + ["157#01"])

    def test_an_ack_stops_the_repeats_and_the_report_finishes_the_menu(self):
        listener, sim, cb = self.started_canbridge({"controller": {"ack": True, "once": True}})
        start = len(sim.records())
        with open(HANDOFF + "/MENU.cbr", "wb") as f:
            f.write(b"menu")
        self.wait_frame(sim, "1A2#0010", 30, start)
        i, _ = cb.wait_log(r"Notification ACK Recieved$", 10)
        # two more rounds see the menu and announce nothing
        i, _ = cb.wait_log(r"MENU found$", 20, i + 1)
        cb.wait_log(r"MENU found$", 20, i + 1)
        self.assertEqual(frames(sim, start, {0x1A2, 0x157}), ["1A2#0010"])
        sim.send("153#01", "156#000508", gap=0.2)
        listener.wait_line(exact(MENU_DONE), 10)
        cb.wait_log(r"File transfer initiated by controller: CAN ID: 153 Data: 1$", 1)
        cb.wait_log(r"File upgrade status: CAN ID: 156 Data: 0 5 8$", 1)
        self.wait_until(lambda: not os.path.exists(HANDOFF + "/MENU.cbr"), 5, "MENU.cbr to be deleted")
        self.wait_frame(sim, "157#01", 20, start)
        self.assertEqual(frames(sim, start, {0x1A2, 0x157}), ["1A2#0010", "157#01"])
        self.assertEqual(listener.count(r'"event":"fileDownload"'), 1)


if __name__ == "__main__":
    gwtest.main()
