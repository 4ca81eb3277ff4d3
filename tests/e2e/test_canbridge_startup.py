#!/usr/bin/python3
"""canbridge's start-up against the simulated fryer: the requests on the bus in their order and
rhythm, the events on the event signal, the heartbeat, and the end on SIGTERM."""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, envelope, exact  # noqa: E402

# UI 1 one full vat (two menu items), UI 2 a split vat (one item): frypots 1 (UI 1), 2 and 3 (UI 2)
FRYER = {"uis": [{"vat": "full", "menu": ["FRIES", "NUGGETS"]},
                 {"vat": "split", "menu": ["CHICKEN"]}],
         "fib_ignore": 2}
STARTUP_IDS = {0x18A, 0x18C, 0x175, 0x042, 0x15F, 0x602, 0x127, 0x02A, 0x177}
EXPECTED_FRAMES = (
    ["18A#01", "18C#0100", "18C#0101", "18A#02", "18C#0200",          # menus, UI by UI
     "175#0001020300",                                                 # gateway version 1.2.3
     "042#3F", "042#3F", "15F#0100000000000000", "602#"]
    + ["127#%02X%02X" % (ui, board) for ui in (1, 2) for board in (1, 2, 4, 8, 16)]
    + ["02A#00000001"] * 3                                             # the FIB answers the third
    + ["177#%02X" % (1 << i) for i in range(7)])
HEALTH = envelope("health", "5,4711,{EPOCH}")
OQS_NA = '{"state":{"reported":{"softwareVersion":{"OQSSWVersion": "NA"}}}}'
NETWORK_REQUEST = '{"event":"networkstatusRequest"}'
SUI_VERSION = '{"state":{"reported":{"softwareVersion":{"SUISWVersion": "1.2.3"}}}}'


def gaps(records, text):
    times = [r["t"] for r in records if r["text"] == text]
    return [round(b - a, 2) for a, b in zip(times, times[1:])]


class StartupTest(GatewayTest):
    def read_heartbeat(self, timeout):
        """The heartbeat file's text; it is rewritten in place, so an empty read is retried."""
        end = time.monotonic() + timeout
        while True:
            try:
                with open(gwtest.HEARTBEAT) as f:
                    text = f.read()
                if text or time.monotonic() > end:
                    return text
            except FileNotFoundError:
                if time.monotonic() > end:
                    raise
            time.sleep(0.01)

    def test_startup_against_the_fryer(self):
        events = self.start_listener()
        sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        cb = self.start_canbridge()
        self.assertTrue(sim.wait_clients(1, 15), "canbridge did not join the virtual bus")
        t_join = time.monotonic()
        cb.wait_log(r"joined the virtual CAN bus /run/vcan/can0", 5)

        # the heartbeat: the uptime in whole seconds, rewritten every 5 s
        first = self.read_heartbeat(7)
        self.assertRegex(first, r"^\d+\n$")
        with open("/proc/uptime") as f:
            self.assertLessEqual(abs(int(first) - float(f.read().split()[0])), 6)
        self.wait_until(lambda: self.read_heartbeat(1) != first, 7, "the heartbeat to change")
        second = self.read_heartbeat(1)
        self.assertRegex(second, r"^\d+\n$")
        self.assertIn(int(second) - int(first), (4, 5, 6))

        cb.wait_log(r"Check the pending file availability", 90)
        self.wait_frame(sim, "177#40", 15)
        time.sleep(0.5)
        records = [r for r in sim.records() if r.get("id") in STARTUP_IDS]
        texts = [r["text"] for r in records]
        with self.subTest("start-up requests in order (0x127 and 0x175 checked below)"):
            self.assertEqual([t for t in texts if t[:3] not in ("127", "175")],
                             [t for t in EXPECTED_FRAMES if t[:3] not in ("127", "175")])
        with self.subTest("MODULE-DEPENDENT (gateway info): the version frame between the menus and 0x042"):
            self.assertIn("175#0001020300", texts)
            self.assertEqual(texts.index("175#0001020300"), texts.index("042#3F") - 1)
        with self.subTest("MODULE-DEPENDENT (board versions): one 0x127 round per UI, complete at once"):
            self.assertEqual([t for t in texts if t.startswith("127")],
                             [t for t in EXPECTED_FRAMES if t.startswith("127")])
        # rhythm: FIB request every 2 s until it answers; TPM requests 1 s apart; versions per board
        for gap in gaps(records, "02A#00000001"):
            self.assertAlmostEqual(gap, 2.0, delta=0.4)
        for a, b in zip(EXPECTED_FRAMES[-7:], EXPECTED_FRAMES[-6:]):
            dt = next(r["t"] for r in records if r["text"] == b) - next(r["t"] for r in records if r["text"] == a)
            self.assertAlmostEqual(dt, 1.0, delta=0.4)
        times = {r["text"]: r["t"] for r in records if r["text"].startswith("127#01")}
        self.assertAlmostEqual(times["127#0102"] - times["127#0101"], 1.0, delta=0.4)
        self.assertAlmostEqual(times["127#0110"] - times["127#0108"], 0.0, delta=0.4)
        self.assertLess(min(r["mono"] for r in records) - t_join, 5)

        for line in ("Read Menu", "Max menudetails received", "Read UI,SIB,VIB Software Vesrion",
                     "Read FIB Software Vesrion", "FIB version 02.05.009", "Check the pending file availability"):
            with self.subTest(log=line):
                self.assertIsNotNone(cb.log.find(re.escape(line))[1], line)
        self.assertEqual(cb.log.count(r"joined the virtual CAN bus"), 1)

        # the event signal: health and the OQS "NA" fragment, then networkstatusRequest after the
        # menus, the gateway's version, and networkstatusRequest again once start-up is complete
        i_health, _ = events.wait_line(HEALTH, 5)
        i_oqs, _ = events.wait_line(exact(OQS_NA), 5)
        i_net1, _ = events.wait_line(exact(NETWORK_REQUEST), 5)
        i_net2, _ = events.wait_line(exact(NETWORK_REQUEST), 5, i_net1 + 1)
        self.assertLess(i_health, i_oqs)
        self.assertLess(i_oqs, i_net1)
        self.assertEqual(events.count(exact(NETWORK_REQUEST)), 2)
        with self.subTest("MODULE-DEPENDENT (gateway info): SUISWVersion between the networkstatusRequests"):
            i_sui, _ = events.find(exact(SUI_VERSION))
            self.assertIsNotNone(i_sui, "missing " + SUI_VERSION)
            self.assertTrue(i_net1 < i_sui < i_net2)

        # MODULE-DEPENDENT (fryer model, versions, fryer status helpers): texts the fryer's answers
        # produce during start-up
        fryer_texts = [
            '{"state":{"reported":{"softwareVersion":{"FIBSWVersion": "02.05.009"}}}}',
            '{"state":{"reported":{"softwareVersion":{"IOBSWVersion": "01.02.003"}}}}',
            '{"state":{"reported":{"totalFrypots":"3"}}}',
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId1": {"frypotType": "0"}}}}}}',
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId2": {"frypotType": "1"}}}}}}',
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId3": {"frypotType": "2"}}}}}}',
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId1": {"UIBSWVersion": "12.03.045"}}}}}}',
            '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId3": {"SIBSWVersion": "03.00.012"}}}}}}',
            '{"event":"oqsFilterSettingsResp","oqsType":"1","oqsOilType":"2","oqsDisplayType":"3",'
            '"discardNowTpmValue":"40","discardSoonTpmValue":"30","disposeDelayTimer":"5",'
            '"oqsSensorResetFlag":"0","changeOilNoticeDays":"7"}',
        ]
        for text in fryer_texts:
            with self.subTest(module_event=text):
                self.assertIsNotNone(events.find(exact(text))[1], "missing event " + text)

        cb.signal(signal.SIGTERM)
        self.assertEqual(cb.wait_exit(10), 15)
        cb.wait_log(r"Caught signal 15", 2)


if __name__ == "__main__":
    gwtest.main()
