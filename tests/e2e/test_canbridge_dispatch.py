#!/usr/bin/python3
"""Frames reaching canbridge's dispatcher: from the bus and from "/receivelocal" (0x530 only from
there), the local queues until the first good bus frame, bad and filtered frames."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, exact  # noqa: E402

OQS_OIL_TYPE = '{"state":{"reported":{"softwareVersion":{"configuration":{"oqsOilType":"CANOLA"}}}}}'


class LocalQueueTest(GatewayTest):
    """The fryer is switched off (muted): canbridge keeps asking for UI 1's menu, so its queues
    stay open until a test frame comes from the bus."""

    def setUp(self):
        super().setUp()
        self.events = self.start_listener()
        self.sim = self.start_sim({"muted": True})
        self.write_fixtures(number_of_ui=1)
        self.cb = self.start_canbridge()
        self.assertTrue(self.sim.wait_clients(1, 15), "canbridge did not join the virtual bus")
        self.wait_frame(self.sim, "18A#01", 10)

    def test_local_queues_until_the_first_good_bus_frame(self):
        cb, sim = self.cb, self.sim
        for q in ("send", "sendlocal", "receivelocal", "sendToCANMQ"):
            self.assertTrue(self.queue_exists(q), q)
        for q in ("/send", "/sendlocal", "/receivelocal"):
            info = subprocess.run([gwtest.MQ_TOOL, "info", q], capture_output=True, text=True).stdout
            self.assertRegex(info, r"^maxmsg=100 msgsize=72 ", q)
        # every queued request is copied to "/sendlocal", as 72 bytes with priority 10
        self.assertEqual(self.mq_recv("/sendlocal", 1), ["18A#01 prio=10"])

        # frames injected through "/receivelocal" reach the dispatcher
        self.mq_send("/receivelocal", "10A#0102")
        cb.wait_log(r"FIB_RESET_RES can data: 1, 2$", 5)
        self.mq_send("/receivelocal", "530#43414E4F4C41")

        # bad frames (identifier 0, length 9) and a filtered one (0x530) from the bus: dropped,
        # silently, and they do not count as the first frame from the bus
        mark = len(cb.log.lines())
        sim.send("000#0102", "10A#0304050607080900/9", "530#43414E4F4C41")
        self.mq_send("/receivelocal", "10A#0506")
        cb.wait_log(r"FIB_RESET_RES can data: 5, 6$", 5, mark)
        self.assertIsNone(cb.log.find(r"FIB_RESET_RES can data: 3, 4", mark)[1])
        self.assertTrue(self.queue_exists("sendlocal") and self.queue_exists("receivelocal"))
        self.assertIsNone(cb.log.find(r"deinitMqueueLocal", mark)[1])
        with self.subTest("MODULE-DEPENDENT (oil configuration): 0x530 from the queue sends oqsOilType"):
            self.events.wait_line(exact(OQS_OIL_TYPE), 5)

        # the first good frame from the bus closes and removes both local queues
        sim.send("10A#0708")
        cb.wait_log(r"FIB_RESET_RES can data: 7, 8$", 5, mark)
        cb.wait_log(r"deinitMqueueLocal", 5, mark)
        self.wait_until(lambda: not self.queue_exists("sendlocal") and not self.queue_exists("receivelocal"),
                        3, "the local queues to be removed")
        self.assertTrue(self.queue_exists("send"))
        _, rec = self.wait_frame(sim, "18A#01", 5, len(sim.records()))        # requests go on
        # 0x530 from the bus never reaches the dispatcher
        sim.send("530#43414E4F4C41", "10A#090A")
        cb.wait_log(r"FIB_RESET_RES can data: 9, 10$", 5, mark)
        self.assertLessEqual(self.events.count(exact(OQS_OIL_TYPE)), 1)
        self.assertTrue(cb.alive())

    def test_local_queue_answers_drive_the_startup(self):
        """MODULE-DEPENDENT (menus): the menu answers injected through "/receivelocal" let canbridge
        go on to the item names, which it asks for on the bus."""
        self.mq_send("/receivelocal", "18B#0101")
        self.wait_frame(self.sim, "18C#0100", 5)
        self.mq_send("/receivelocal", *["18D#0100%02X%s" % (c, ("FRIES".encode().hex() if c == 0 else "0000000000"))
                                        for c in range(12)])
        self.cb.wait_log(r"Read UI,SIB,VIB Software Vesrion", 5)
        self.wait_frame(self.sim, "042#3F", 5)
        self.events.wait_line(exact('{"event":"networkstatusRequest"}'), 5)


class BusDispatchTest(GatewayTest):
    # frame from the bus, log line it gives (regular expression), event text or None
    CASES = [
        ("10A#0506", r"FIB_RESET_RES can data: 5, 6$", None),
        ("1A3#0102", r"LANE_ASSIGNMENT_MESSAGE received: UI: 1, LANES ASSIGN: 2$", None),
        ("541#01", r"VETTOR\. Vettor CAN command received$", None),
        ("00E#0000020005000901", r"FIB version 02\.05\.009$",
         '{"state":{"reported":{"softwareVersion":{"FIBSWVersion": "02.05.009"}}}}'),
        ("601#0000010002000300", r"IOB version 01\.02\.003$",
         '{"state":{"reported":{"softwareVersion":{"IOBSWVersion": "01.02.003"}}}}'),
        ("14F#0807060504030201", r"OQS_FILTER_SETTINGS received$",
         '{"event":"oqsFilterSettingsResp","oqsType":"8","oqsOilType":"7","oqsDisplayType":"6",'
         '"discardNowTpmValue":"5","discardSoonTpmValue":"4","disposeDelayTimer":"3",'
         '"oqsSensorResetFlag":"2","changeOilNoticeDays":"1"}'),
        ("1F1#0100050201000000", r"REMOTE_COOKING_RESP received: 1 0 5$",
         '{"event":"remoteCookResp","frypot_id":"0","cmd":"5","lane_id":"2","command_value":"1","status":"0"}'),
        ("500#00010203", None, '{"state":{"reported":{"softwareVersion":{"OQSSWVersion": "01.02.003"}}}}'),
    ]

    def test_bus_frames_reach_their_handlers(self):
        events = self.start_listener()
        sim = self.start_sim({"muted": True})
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge()
        self.assertTrue(sim.wait_clients(1, 15))
        cb.wait_log(r"filters are set", 5)
        for frame, log, event in self.CASES:
            with self.subTest(frame=frame):
                mark = len(cb.log.lines())
                sim.send(frame)
                if log:
                    cb.wait_log(log, 5, mark)
                if event:
                    events.wait_line(exact(event), 5)
        # ignored identifiers, a second OQS version, SYSTEM_CONFIG_READY 0: nothing happens
        before = len(events.lines())
        mark = len(cb.log.lines())
        sim.send("027#01", "27D#01", "27C#00", "500#00040506", "10A#0B0C")
        cb.wait_log(r"FIB_RESET_RES can data: 11, 12$", 5, mark)
        self.assertEqual(events.lines()[before:], [])
        self.assertTrue(cb.alive())


if __name__ == "__main__":
    gwtest.main()
