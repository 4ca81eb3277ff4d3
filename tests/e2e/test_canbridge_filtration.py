#!/usr/bin/python3
"""Filtrations and oil disposals through canbridge: the filterCycle and disposeFiltration events,
and the counts in canlog.db that a completed disposal reports and then clears."""
import os
import re
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, envelope  # noqa: E402

# UI 1 one full vat (frypot 1), UI 2 a split vat: frypot 2 is its first vat, frypot 3 its second.
FRYER = {"uis": [{"vat": "full"}, {"vat": "split"}]}
FRYPOT_2 = 0x42          # UI 2's bit, selector 1: the first vat
FRYPOT_3 = 0x02          # UI 2's bit, selector 0: the second vat
# the oil states the fryer's TPM answers give: 0 for a first vat, 1 for a second
OIL = {2: 0, 3: 1}
COUNTS = ("cook_completed_count", "cook_canceled_count", "filter_completed_count", "filter_canceled_count",
          "ato_completed_count")


class FiltrationTest(GatewayTest):
    def row(self, frypot):
        db = sqlite3.connect(os.path.join(self.dir, "work", "canlog.db"), timeout=10)
        try:
            db.row_factory = sqlite3.Row
            return dict(db.execute("SELECT * FROM AWS_TABLE WHERE fry_pot_id=?", (str(frypot),)).fetchone())
        finally:
            db.close()

    def test_filtration_then_a_completed_disposal(self):
        events = self.start_listener()
        sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2)
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 90)
        self.wait_until(lambda: self.row(2)["last_tpm_value"] == "150", 10, "frypot 2's TPM in canlog.db")

        # a completed filtration of each vat of UI 2 (code 16 at its end: type 15, completed)
        start = len(events.lines())
        sim.send("025#%02X1002" % FRYPOT_3, "025#%02X1002" % FRYPOT_2)
        i3, _ = events.wait_line(envelope("filterCycle", "2,4711,{EPOCH},3,15,2,0,%d,0,0" % OIL[3]), 10, start)
        i2, _ = events.wait_line(envelope("filterCycle", "2,4711,{EPOCH},2,15,2,0,%d,0,0" % OIL[2]), 10, start)
        self.assertLess(i3, i2)
        self.wait_until(lambda: self.row(2)["filter_completed_count"] == "1", 5, "frypot 2's filtration count")
        self.assertEqual(self.row(3)["filter_completed_count"], "1")

        # a disposal of frypot 2: code 5 starts it, step (0, 11) completes it
        before = self.row(2)
        start = len(events.lines())
        sim.send("025#%02X0501" % FRYPOT_2)
        events.wait_line(envelope("filterCycle", "2,4711,{EPOCH},2,5,1,0,%d,0,0" % OIL[2]), 10, start)
        time.sleep(2.1)
        sim.send("026#%02X000B" % FRYPOT_2)
        i, dispose = events.wait_line(r'"event":"disposeFiltration"', 10, start)
        fields = re.search(r'"logData":"([^"]*)"', dispose).group(1).split(",")
        duration = int(fields[5])
        self.assertIn(duration, (2, 3))
        self.assertRegex(dispose, envelope(
            "disposeFiltration", "3,4711,{EPOCH},2,1,%d,%s,%s,%s,%s,%s" % (
                duration, before["prev_dispose_date"], before["cook_completed_count"],
                before["filter_completed_count"], before["last_tpm_value"], before["filter_canceled_count"])))
        events.wait_line(envelope("filterCycle", "2,4711,{EPOCH},2,5,2,%d,%d,0,0" % (duration, OIL[2])), 5, i)

        # the five counts are cleared and the disposal date is the event's time; frypot 3 keeps its own
        self.wait_until(lambda: self.row(2)["filter_completed_count"] == "0", 5, "the cleared counts")
        after = self.row(2)
        self.assertEqual([after[c] for c in COUNTS], ["0"] * 5)
        self.assertEqual(after["prev_dispose_date"], fields[2])
        self.assertEqual(after["last_tpm_value"], before["last_tpm_value"])
        self.assertEqual(self.row(3)["filter_completed_count"], "1")

        # the counts survive a restart of the program
        cb.signal(15)
        self.assertEqual(cb.wait_exit(10), 15)
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 90)
        self.assertEqual(self.row(3)["filter_completed_count"], "1")
        start = len(events.lines())
        sim.send("025#%02X1002" % FRYPOT_3)
        events.wait_line(r'"filterCycle","logData":"2,4711,\d+,3,15,2,0,', 10, start)
        self.wait_until(lambda: self.row(3)["filter_completed_count"] == "2", 5, "frypot 3's count after a restart")


if __name__ == "__main__":
    gwtest.main()
