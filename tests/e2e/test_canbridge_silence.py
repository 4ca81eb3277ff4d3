#!/usr/bin/python3
"""A silent bus, run fast through GATEWAY_TIME_DIVISOR (70 s of silence become 2 s): the recovery
of the link, errors 64 and 53 at the second silent period, the long-silence health event, and the
end with status 255 at the 10th recovery without a good frame in between."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, envelope  # noqa: E402

DIVISOR = 35
ERROR_64 = envelope("error", "4,4711,{EPOCH},0,64,1,1")
ERROR_53 = envelope("error", "4,4711,{EPOCH},0,53,0,1")
HEALTH = envelope("health", "5,4711,{EPOCH}")


def is_error(line):
    return '"event":"error"' in line


class SilenceTest(GatewayTest):
    def test_silent_bus_recovers_raises_errors_and_gives_up(self):
        events = self.start_listener()
        sim = self.start_sim({"muted": True})            # the fryer is switched off
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge(divisor=DIVISOR)
        self.assertTrue(sim.wait_clients(1, 15))
        events.wait_line(HEALTH, 5)

        # first silent period: a recovery, no error yet
        i1, _ = cb.wait_log(r"NO CAN message received for 70 sec$", 6)
        r1, _ = cb.wait_log(r"Can Reset Count 1  $", 6, i1)
        for text in (r"CAN FD Timeout is \d+ $", r"CAN state result SET TO -?\d+$|no controller state",
                     r"CAN bitrate : 500000$", r"reseting the can because of no response $"):
            self.assertIsNotNone(cb.log.find(text, i1)[1], text)
        self.assertEqual(events.count(is_error), 0)
        self.assertTrue(sim.wait_clients(1, 5), "canbridge did not rejoin the bus after the recovery")
        self.assertGreaterEqual(len(sim.stats()["clients"]), 2)

        # a good frame in between: the new socket has its filters again, and the count starts anew
        sim.send("10A#0102")
        cb.wait_log(r"FIB_RESET_RES can data: 1, 2$", 3, r1)
        r1b, _ = cb.wait_log(r"Can Reset Count 1  $", 8, r1 + 1)
        self.assertEqual(events.count(is_error), 0, "errors raised although a frame came in between")

        # the second silent period in a row raises 64 (type 1) and 53 (type 0) for frypot 0
        e64, _ = events.wait_line(ERROR_64, 8)
        e53, _ = events.wait_line(ERROR_53, 2)
        self.assertLess(e64, e53)
        r2, _ = cb.wait_log(r"Can Reset Count 2  $", 5, r1b)
        self.assertIsNone(cb.log.find(r"Can Reset Count 3  ", r1b)[1], "errors came a period late")

        # after six silent periods: the long-silence line and a health event
        i5, _ = cb.wait_log(r"NO CAN MESSAGE FROM FRYER for 5 minutes$", 30, r2)
        self.assertIsNotNone(cb.log.find(r"Can Reset Count 6  $", r2)[1])
        events.wait_line(HEALTH, 5, 1)

        # the 10th recovery without a good frame ends the process with -1
        self.assertEqual(cb.wait_exit(30), 255)
        self.assertIsNotNone(cb.log.find(r"Can Reset Count 9  $", i5)[1])
        self.assertIsNotNone(cb.log.find(r"unable to recover from CAN reset for more than 10min  $", i5)[1])
        self.assertIsNone(cb.log.find(r"Can Reset Count 10", i5)[1])
        # errors again at the 2nd period after the count restarted (the 8th), and only there
        self.assertEqual(events.count(lambda l: l.startswith('{"serialNumber') and ',0,64,1,1"' in l), 2)
        self.assertEqual(events.count(lambda l: l.startswith('{"serialNumber') and ',0,53,0,1"' in l), 2)


if __name__ == "__main__":
    gwtest.main()
