#!/usr/bin/python3
"""The board's programs (ARM, under qemu-user) on the road of one event: the simulated fryer's
frame, canbridge's text on the bus, cloudagent's store, and the broker over mutual TLS."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools/e2e"))
sys.path.insert(0, os.path.join(HERE, "../e2e"))
import gwtest  # noqa: E402
import test_event_road as road  # noqa: E402


class BoardEventRoadTest(road.EventRoadTest):
    # The broker outage and the drain of the backlog are the native test's; here the first event.
    test_one_event_arrives_once_and_a_stored_backlog_arrives_in_order = None

    def test_one_event_from_a_can_frame_reaches_the_broker_once(self):
        self.start_gateway()
        self.sim.send(road.STATUS_FRAMES[0])
        _, (topic, payload) = self.wait_message(lambda m: '"event":"fryerStatus"' in m[1], 40)
        self.assertEqual(topic, road.TOPIC)
        self.assertRegex(payload, road.FRYER_STATUS[0])
        self.wait_until(lambda: self.rows() == [], 20, "an empty store")
        time.sleep(2)
        self.assertEqual(len(self.fryer_events()), 1)
        self.assert_no_secrets()


if __name__ == "__main__":
    if not gwtest.EMULATOR:
        print("SKIP: GW_EMULATOR names no emulator for the board build's programs")
        sys.exit(77)
    gwtest.main()
