#!/usr/bin/python3
"""The fryer's errors through canbridge: UI_ERROR_REPORT raised on every report and stored once in
error.db, the vat selectors, and the clearing 120 s (through GATEWAY_TIME_DIVISOR) after a power-on
start or a vat's OFF-to-READY change; none after a requested restart."""
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import CAN_APP, GatewayTest, envelope  # noqa: E402

ERROR_DB = CAN_APP + "/error.db"
# UI 1 one full vat (frypot 1), UI 2 a split vat (frypots 2 and 3); an ignored frame keeps the bus
# from falling silent while the timers run fast.
FRYER = {"uis": [{"vat": "full"}, {"vat": "split"}], "periodic": [{"every": 0.5, "frames": ["027#00"]}]}


def error(frypot, code, kind, raised):
    return envelope("error", "4,4711,{EPOCH},%d,%d,%d,%d" % (frypot, code, kind, raised))


def report(ui, code, selector):
    """UI_ERROR_REPORT of a UI: the code in data[6], the vat selector in bits 6-7 of data[7]."""
    return "%03X#000000000000%02X%02X" % (0x10C + ui, code, selector << 6)


def is_error(line):
    return '"event":"error"' in line


class ErrorTest(GatewayTest):
    def rows(self):
        db = sqlite3.connect(ERROR_DB, timeout=10)
        try:
            return db.execute("SELECT frypotid, errorvalue, errortype FROM ERROR_TABLE ORDER BY ROWID").fetchall()
        finally:
            db.close()

    def seed(self, rows):
        os.makedirs(CAN_APP, exist_ok=True)
        db = sqlite3.connect(ERROR_DB)
        with db:
            db.execute("CREATE TABLE ERROR_TABLE(frypotid varchar,errorvalue varchar,errortype varchar);")
            db.executemany("INSERT INTO ERROR_TABLE values(?,?,?)", rows)
        db.close()

    def start(self, divisor, rows=None, self_restart=False):
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2)
        if rows is not None:
            self.seed(rows)
        if self_restart:
            open(CAN_APP + "/selfRestart.dat", "w").close()
        self.started = time.monotonic()
        self.cb = self.start_canbridge(divisor=divisor)
        self.assertTrue(self.sim.wait_clients(1, 15))
        self.events.wait_line(r'"event":"health"', 15)     # the event signal is up: reports reach it

    def raise_and_wait(self, frame, expected):
        start = len(self.events.lines())
        self.sim.send(frame)
        self.events.wait_line(expected, 10, start)

    def test_reports_are_raised_every_time_and_stored_once(self):
        self.start(divisor=12)
        self.cb.wait_log(r"BATTERY RESTARTED\.+ trigger alarm for non-vat specific error clear$", 10)
        self.cb.wait_log(r"No Error to Clear$", 40)          # the power-on check on an empty table
        self.cb.wait_log(r"Check the pending file availability", 60)

        self.raise_and_wait("10D#00000000000029C0", error(0, 41, 1, 1))
        self.assertEqual(self.rows(), [("0", "41", "1")])
        self.raise_and_wait("10D#00000000000029C0", error(0, 41, 1, 1))
        self.assertEqual(self.events.count(error(0, 41, 1, 1)), 2)
        self.assertEqual(self.rows(), [("0", "41", "1")])

        # selectors: 0 or 2 the UI's second record, 1 its first, 3 the fryer; a full vat is the
        # second record; a UI without records gives frypot 0
        for ui, selector, frypot in ((2, 1, 2), (2, 0, 3), (2, 2, 3), (2, 3, 0), (1, 0, 1), (1, 1, 0), (3, 0, 0)):
            self.raise_and_wait(report(ui, 7, selector), error(frypot, 7, 0, 1))
        self.assertEqual(self.rows(), [("0", "41", "1"), ("2", "7", "0"), ("3", "7", "0"), ("0", "7", "0"),
                                       ("1", "7", "0")])
        self.assertEqual(self.events.count(lambda l: is_error(l) and l.endswith(',0"}')), 0)

    def test_power_on_check_clears_the_fryer_level_errors_not_reported_again(self):
        self.start(divisor=12, rows=[("0", "5", "0"), ("2", "7", "0"), ("0", "41", "1"), ("0", "64", "1")])
        self.raise_and_wait("10D#00000000000029C0", error(0, 41, 1, 1))   # within the 120 s
        i5, _ = self.events.wait_line(error(0, 5, 0, 0), 40)
        i64, _ = self.events.wait_line(error(0, 64, 1, 0), 15, i5 + 1)
        self.cb.wait_log(r"vat id matched\.\.clearing error \[64\] from vatId\[0\] of type \[1\]$", 5)
        self.assertEqual(self.rows(), [("2", "7", "0"), ("0", "41", "1")])
        self.assertEqual([l for l in self.events.lines() if is_error(l) and l.endswith(',0"}')],
                         [self.events.lines()[i5], self.events.lines()[i64]])
        self.assertIsNotNone(self.cb.log.find(r"error repeated \.\.do not clear now$")[1])

    def test_vat_ready_check_and_no_power_on_check_after_a_requested_restart(self):
        divisor = 40                                         # 120 s become 3 s
        self.start(divisor, rows=[("0", "5", "0"), ("1", "5", "0"), ("1", "9", "0")], self_restart=True)
        self.cb.wait_log(r"AUTO REBOOT HAPPENED\.+$", 10)
        self.assertFalse(os.path.exists(CAN_APP + "/selfRestart.dat"))
        self.cb.wait_log(r"Check the pending file availability", 60)
        time.sleep(max(0.0, self.started + 3 * 120 / divisor - time.monotonic()))
        self.assertEqual(self.events.count(is_error), 0, "a check ran after a requested restart")
        self.assertIsNone(self.cb.log.find(r"No Error to Clear|error is not repeated")[1])

        # frypot 1 (UI 1's right vat) goes from a visible status through OFF to READY
        start = len(self.events.lines())
        self.sim.send("01B#0000000100000000")                # code 1: reported as status 1
        i, _ = self.events.wait_line(r'"event":"frypotStatus","logData":"0,4711,\d+,\d+,1,1,', 10, start)
        # OFF, repeated as a fryer does (the status is checked once a second), then READY
        self.sim.send(*["01B#0000000000000000"] * 8 + ["01B#0000000300000000"], gap=0.25)
        self.events.wait_line(r'"event":"frypotStatus","logData":"0,4711,\d+,\d+,1,0,', 10, i + 1)
        r, _ = self.cb.wait_log(r"previous frypot status is OFF and current vat sttaus is READY\.+$", 10)
        self.events.wait_line(error(1, 5, 0, 0), 30)
        self.cb.wait_log(r"vat id matched\.\.clearing error \[5\] from vatId\[1\] of type \[0\]$", 5, r)
        time.sleep(3)                                        # the check's two other entries
        self.assertEqual(self.rows(), [("0", "5", "0"), ("1", "9", "0")])
        self.assertEqual(self.events.count(is_error), 1)


if __name__ == "__main__":
    gwtest.main()
