#!/usr/bin/python3
"""The road of a cook through canbridge: the UI's two lane frames become the cooking event on the
event signal and raise the frypot's count in canlog.db; and a new edition of the UI software
ends the process named cloudagent, and no other."""
import os
import re
import shutil
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest  # noqa: E402

# UI 1 one full vat (frypot 1), UI 2 a split vat (frypots 2 and 3); the fryer's name of UI 2's
# item holds double quotes, which the gateway turns into blanks.
FRYER = {"uis": [{"vat": "full", "menu": ["FRIES", "NUGGETS"]},
                 {"vat": "split", "menu": ['CHICKEN "HOT", SPICY']}]}
SERIAL, STORE = "SIM0001", "4711"


def lane_state(ui_bit, vat, lane, state, item, value):
    return "18F#%02X%02X%02X%02X%02X%06X" % (ui_bit, vat, lane, state & 0xFF, item, value)


def lane_temperatures(ui_bit, vat, lane, values):
    bits = sum((v & 0x1FF) << (9 * k) for k, v in enumerate(values))
    return "190#%02X%02X00%s" % (ui_bit, vat | lane << 1, bits.to_bytes(5, "little").hex().upper())


def cooking_pattern(fields_before_duration, durations, tpm):
    """The cooking event, byte for byte but for EPOCH, with one of the given durations."""
    head = '{"serialNumber":"%s","brandId":"BRANVIK","event":"cooking","logData":"8,%s,' % (SERIAL, STORE)
    alternatives = "|".join(str(d) for d in durations)
    return "^" + re.escape(head) + r"\d+," + re.escape(fields_before_duration + ",") + \
        "(?:%s)" % alternatives + re.escape("," + tpm + '"}') + "$"


class CookTest(GatewayTest):
    def start(self):
        events = self.start_listener()
        sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 90)
        return events, sim, cb

    def count(self, frypot, column):
        db = sqlite3.connect(os.path.join(self.dir, "work", "canlog.db"), timeout=10)
        try:
            row = db.execute("SELECT %s FROM AWS_TABLE WHERE fry_pot_id=?" % column, (str(frypot),)).fetchone()
        finally:
            db.close()
        return row[0] if row else None

    def test_completed_and_canceled_cooks(self):
        events, sim, cb = self.start()
        self.assertEqual(self.count(1, "cook_completed_count"), "0")
        # the TPM answers of start-up are stored by now (the fryer's 160 and 150)
        self.wait_until(lambda: self.count(1, "last_tpm_value") == "160", 10, "frypot 1's TPM in canlog.db")
        self.wait_until(lambda: self.count(2, "last_tpm_value") == "150", 10, "frypot 2's TPM in canlog.db")

        # UI 1's full vat (vat 1), lane 2 (lane position 0), NUGGETS: started, then completed; the
        # event carries the frypot's last TPM value from canlog.db
        tpm1 = self.count(1, "last_tpm_value")
        start = len(events.lines())
        sim.send(lane_temperatures(0x01, 1, 2, [300, 301, 302, 303]), lane_state(0x01, 1, 2, 0, 1, 0x010203))
        started = time.monotonic()
        events.wait_line(cooking_pattern("1,0,1,NUGGETS,1,66051,302,303,301,300", [0], tpm1), 10, start)
        time.sleep(2.2)
        start = len(events.lines())
        sim.send(lane_state(0x01, 1, 2, 3, 1, 70), lane_temperatures(0x01, 1, 2, [350, 351, 352, 353]))
        took = time.monotonic() - started
        durations = [d for d in range(int(took) - 1, int(took) + 2) if d >= 0]
        events.wait_line(cooking_pattern("1,0,1,NUGGETS,3,70,352,353,351,350", durations, tpm1), 10, start)
        self.wait_until(lambda: self.count(1, "cook_completed_count") == "1", 5, "the completed count of frypot 1")
        self.assertEqual(self.count(1, "cook_canceled_count"), "0")

        # UI 2's first vat (frypot 2), lane 0: the first report is a canceled cook of item 0
        tpm2 = self.count(2, "last_tpm_value")
        start = len(events.lines())
        sim.send(lane_state(0x02, 0, 0, 4, 0, 0), lane_temperatures(0x02, 0, 0, [1, 2, 3, 4]))
        events.wait_line(cooking_pattern('2,0,0,CHICKEN  HOT , SPICY,0,0,3,4,2,1', [0], tpm2), 10, start)
        self.wait_until(lambda: self.count(2, "cook_canceled_count") == "1", 5, "the canceled count of frypot 2")
        self.assertEqual(self.count(2, "cook_completed_count"), "0")
        self.assertEqual(self.count(1, "cook_completed_count"), "1")
        self.assertEqual(self.count(3, "cook_canceled_count"), "0")

        # the same canceled report again: counted, not sent again
        sim.send(lane_state(0x02, 0, 0, 4, 0, 0), lane_temperatures(0x02, 0, 0, [1, 2, 3, 4]))
        self.wait_until(lambda: self.count(2, "cook_canceled_count") == "2", 5, "the second canceled count")
        time.sleep(0.5)
        self.assertEqual(events.count(r'"event":"cooking"', start), 1)
        self.assertTrue(cb.alive())

    def stand_in(self, name):
        """A copy of sleep called name, running in the sandbox."""
        path = os.path.join(self.dir, name)
        shutil.copy("/bin/sleep", path)
        return self.spawn([path, "300"], name)

    def test_software_type_change_ends_only_cloudagent(self):
        events, sim, cb = self.start()
        # start-up saw UIB 12: the STARLEAF edition is stored
        cb.wait_log(re.escape("STARLEAF_SW SET"), 5)
        agent = self.stand_in("cloudagent")
        bystanders = [self.stand_in("cloudagent2"), self.stand_in("sleep")]
        time.sleep(0.3)

        # UI 1's UIB now reports major 20: the REDMESA edition
        sim.send("128#0101140000000000")
        cb.wait_log(re.escape("Restart the AWS Application,Software version tag changed from 1 to 2"), 10)
        agent.wait(10)
        self.assertEqual(agent.returncode, -9)
        for p in bystanders:
            self.assertIsNone(p.poll(), "a process not named cloudagent was ended")

        # the same edition again (major 21): nothing is ended
        second = self.stand_in("cloudagent")
        time.sleep(0.3)
        mark = len(cb.log.lines())
        sim.send("128#0101150000000000")
        cb.wait_log(re.escape("UInum : 1 board num 1 Major 21 Minor 0 Dev 0"), 10, mark)
        cb.wait_log(re.escape("REDMESA_SW SET"), 5, mark)
        time.sleep(1.0)
        self.assertIsNone(second.poll(), "cloudagent ended without a change of edition")
        self.assertEqual(cb.log.count(r"Software version tag changed", mark), 0)
        for p in bystanders:
            self.assertIsNone(p.poll())
        events.wait_line(gwtest.exact(
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId1": {"UIBSWVersion": "21.00.000"}}}}}}'), 5)
        self.assertTrue(cb.alive())


if __name__ == "__main__":
    gwtest.main()
