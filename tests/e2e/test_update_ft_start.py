#!/usr/bin/python3
"""The fryer announces a gateway file (FT_START [F0 C8]): updateRequested "Firmware", the timer
pauses (a close request waits) until the controller reports an update all done."""
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import CAN_APP, GatewayTest, exact  # noqa: E402
from update_support import UpdateMixin  # noqa: E402

CLOSE_FILE = CAN_APP + "/closeCanPort.txt"


def transfer_state():
    with sqlite3.connect(CAN_APP + "/upgradelog.db") as db:
        return db.execute("SELECT file_transfer_state FROM file_info_table").fetchone()[0]


class FtStartTest(UpdateMixin, GatewayTest):
    def test_firmware_announcement_holds_the_timer_until_all_done(self):
        listener, sim, cb = self.started_canbridge()
        sim.send("200#10C8", "200#F0C8", gap=0.2)
        listener.wait_line(exact('{"event":"updateRequested","fileType":"Firmware"}'), 10)
        cb.wait_log(r"receiving  GW_FIRMWARE_FILE$", 1)
        self.assertEqual(listener.count(r'"event":"updateRequested"'), 1, "FT_START [10 ..] is ignored")
        self.wait_until(lambda: transfer_state() == "1", 5, "file_transfer_state 1")
        open(CLOSE_FILE, "w").close()
        time.sleep(3)           # 30 timer ticks: a running timer would have ended the program
        self.assertTrue(cb.alive(), "the close request was not held")
        sim.send("156#000208")
        self.assertEqual(cb.wait_exit(15), 0)
        self.assertFalse(os.path.exists(CLOSE_FILE))
        self.assertEqual(transfer_state(), "0")


if __name__ == "__main__":
    gwtest.main()
