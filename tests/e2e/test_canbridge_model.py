#!/usr/bin/python3
"""Frames from the simulated fryer become the texts of the fryer model, compared whole: the frypot
layout and oil configuration from the boards' configuration, fryer status and jibEmpty, valve
numbers, the commissioning date and the OQS oil type (which arrives only through the local queue)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, envelope, exact  # noqa: E402

# UI 1 one full vat, UI 2 a split vat: frypots 1 (UI 1), 2 and 3 (UI 2).
FRYER = {"uis": [{"vat": "full", "fresh_oil": 4, "waste_oil": 5, "energy": 6, "ato_first": 1, "ato_second": 2},
                 {"vat": "split", "fresh_oil": 7, "waste_oil": 8, "energy": 9, "ato_first": 2, "ato_second": 3}]}


def frypot_type(frypot, kind):
    return ('{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId%d": {"frypotType": "%d"}}}}}}'
            % (frypot, kind))


def oil_config(fresh, ato, waste, energy):
    return ('{"state":{"reported":{"softwareVersion":{"configuration": {"freshOilType": "%d",'
            '"atoConfiguration":"%d","wasteOilType":"%d","energyType":"%d"}}}}}' % (fresh, ato, waste, energy))


def configuration(key, value):
    return '{"state":{"reported":{"softwareVersion":{"configuration":{"%s":"%s"}}}}}' % (key, value)


class ModelTextsTest(GatewayTest):
    def start_fryer(self):
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=2, version="1.2.3")
        self.cb = self.start_canbridge()
        self.assertTrue(self.sim.wait_clients(1, 15))

    def test_layout_then_oil_configuration(self):
        self.start_fryer()
        # the second configuration request of start-up finds every vat type known
        layout = ['{"state":{"reported":{"totalFrypots":"3"}}}',
                  frypot_type(1, 0), frypot_type(2, 1), frypot_type(3, 2)]
        first, _ = self.events.wait_line(exact(layout[0]), 20)
        lines = self.events.lines()
        self.assertEqual(lines[first:first + 4], layout)
        # a full vat sits on its pair's second position (bits 4-5); raw ATO 1 and 2 report as 2 and 1
        configs = [oil_config(4, 1, 5, 6), oil_config(7, 1, 8, 9), oil_config(7, 3, 8, 9)]
        start, _ = self.events.wait_line(exact(configs[0]), 10, first)
        self.wait_until(lambda: len(self.events.lines()) >= start + 3, 5, "three configuration texts")
        self.assertEqual(self.events.lines()[start:start + 3], configs)
        self.assertGreater(start, first + 3, "the configuration follows the whole layout")
        # the same configuration again is not sent again
        self.sim.send("001#2404050601")
        self.sim.send("10A#0000")
        self.cb.wait_log(r"FIB_RESET_RES can data: 0, 0", 5)
        self.assertEqual(self.events.count(exact(configs[0])), 1)

    def test_fryer_status_valves_dates_and_oil_type(self):
        self.start_fryer()
        self.cb.wait_log(r"Check the pending file availability", 60)
        self.sim.send("022#00050020")
        fryer_status = envelope("fryerStatus", "1,4711,{EPOCH},1,1,1,0,0,2,1,0,0")
        i, _ = self.events.wait_line(fryer_status, 5)
        self.assertEqual(self.events.lines()[i + 1], configuration("jibEmpty", "1"))
        self.sim.send("022#00050020")          # unchanged: nothing new
        self.sim.send("1D0#0203")              # UI 2's bit: the UI number goes in the frypot key
        valve = '{"state":{"reported":{"softwareVersion":{"frypots": {"frypotId2": {"valveNumber": "3"}}}}}}'
        self.events.wait_line(exact(valve), 5)
        self.assertEqual(self.events.count(fryer_status), 1)

        self.sim.send("340#02110318")
        self.events.wait_line(envelope("commissioningDate", "2,17,3,24"), 5)

        # 0x530 is not in the receive filter: from the bus it is never handled
        self.sim.send("530#43414E4F4C410000")
        self.sim.send("10A#0101")
        self.cb.wait_log(r"FIB_RESET_RES can data: 1, 1", 5)
        oil = configuration("oqsOilType", "CANOLA")
        self.assertEqual(self.events.count(exact(oil)), 0)


def temperatures(ui, values):
    """VAT_TEMPERATURES of a UI: six 9-bit values packed little-endian into data[0..6]."""
    bits = sum((v & 0x1FF) << (9 * k) for k, v in enumerate(values))
    return "%03X#%s00" % (0x00F + ui - 1, bits.to_bytes(7, "little").hex().upper())


class FrypotStatusTest(GatewayTest):
    def test_every_field_from_its_frame(self):
        # UI 1 has one full vat: frypot 1 sits on the right position. Its TPM answers carry 123.
        fryer = {"uis": [{"vat": "full", "tpm": [[0, 0, 0], [1, 123, 1]], "run_time": [0, 0, 100, 200]}]}
        events = self.start_listener()
        sim = self.start_sim(fryer)
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge()
        cb.wait_log(r"Check the pending file availability", 60)
        self.wait_frame(sim, "177#40", 15)
        for text in ("01B#0000000700000000",                # right vat status 7: internal 5
                     temperatures(1, [0, 350, 0, 351, 0, 352]),
                     "015#00C002",                          # temp4 352 for the second vat
                     "024#0100010100",                      # flags
                     "24D#0100000000010000",                # aux word 256 for the second vat
                     "033#00000000000000FE",                # aux byte -2, sign-extended to 65534
                     "031#0102",                            # aux state 2 for the second vat
                     "197#0101280000000000",                # vat average 40
                     "180#006400C800000000"):               # run times 100 and 200 of the second vat
            sim.send(text)
        expected = envelope("frypotStatus", "0,4711,{EPOCH},0,1,5,352,350,351,352,1,0,256,65534,1,100,200,123,40,0,0,0,0")
        events.wait_line(expected, 10)


class OilTypeFromQueueTest(GatewayTest):
    def test_oil_type_from_the_local_queue(self):
        # before the first bus frame, frames on "/receivelocal" are dispatched
        events = self.start_listener()
        self.sim = self.start_sim({"muted": True})
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge()
        cb.wait_log(r"ab_mqueue: thcanmqueuereceive", 10)
        self.mq_send("/receivelocal", "530#FFFFFFFFFFFFFFFF", "530#43414E4F4C410078")
        events.wait_line(exact(configuration("oqsOilType", "CANOLA")), 5)
        self.assertEqual(events.count(lambda line: "oqsOilType" in line), 1, "an all-0xFF oil type sends nothing")


if __name__ == "__main__":
    gwtest.main()
