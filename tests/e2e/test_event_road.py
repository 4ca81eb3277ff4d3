#!/usr/bin/python3
"""The road of one event: the simulated fryer's frame, canbridge's text on the bus, cloudagent's
store and the broker, byte for byte and once; and a broker outage, after which every stored
event arrives in order and the store is left empty."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import envelope  # noqa: E402
from agent_support import AgentTest, Broker, CloudMixin, CONNECT, PUBLISH_TOPIC  # noqa: E402

STATUS_FRAMES = ("022#00050020", "022#00040020")       # two fryer states, alternating
FRYER_STATUS = (envelope("fryerStatus", "1,4711,{EPOCH},1,1,1,0,0,2,1,0,0"),
                envelope("fryerStatus", "1,4711,{EPOCH},1,0,1,0,0,2,1,0,0"))
TOPIC = PUBLISH_TOPIC + "transaction"


class EventRoadTest(CloudMixin, AgentTest):
    def start_gateway(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        # canbridge ends the agent when the fryer's software edition changes, as at its first
        # start: the agent comes after that
        self.sim = self.start_sim({"uis": [{}]})
        self.cb = self.start_canbridge()
        self.cb.wait_log(r"Check the pending file availability", 90)
        self.agent = self.start_connected_agent()

    def fryer_events(self, start=0):
        return [m for m in self.messages()[start:] if '"event":"fryerStatus"' in m[1]]

    def test_one_event_arrives_once_and_a_stored_backlog_arrives_in_order(self):
        self.start_gateway()
        self.sim.send(STATUS_FRAMES[0])
        _, (topic, payload) = self.wait_message(lambda m: '"event":"fryerStatus"' in m[1], 20)
        self.assertEqual(topic, TOPIC)
        self.assertRegex(payload, FRYER_STATUS[0])
        time.sleep(2)
        self.assertEqual(len(self.fryer_events()), 1)
        self.wait_until(lambda: self.rows() == [], 10, "an empty store")

        # outage: the service says "ask again" while the broker is away, so the agent stays off
        self.set_cloud(cvm=['{"responseCode":"DR2000"}'])
        self.broker.stop()
        for n in range(1, 7):
            self.sim.send(STATUS_FRAMES[n % 2])
            time.sleep(0.3)
        rows = self.wait_rows(6, 20)
        time.sleep(1)
        rows = self.rows()
        self.assertEqual(len([r for r in rows if '"fryerStatus"' in r]), 6)
        for n, row in enumerate([r for r in rows if '"fryerStatus"' in r], 1):
            self.assertRegex(row, FRYER_STATUS[n % 2])

        self.broker = Broker(self, "server", "broker_again").start()
        self.received = self.start_subscriber("received_again")
        self.set_cloud(cvm=[CONNECT])
        self.wait_until(lambda: self.rows() == [], 60, "the backlog drained")
        self.wait_until(lambda: len(self.messages()) >= len(rows), 10, "every stored text at the broker")
        got = [(t, p) for t, p in self.messages() if p in rows]
        self.assertEqual([p for _, p in got], rows)           # each once, in order
        for t, p in got:
            self.assertEqual(t, TOPIC if '"fryerStatus"' in p else t)
        self.assert_no_secrets()


if __name__ == "__main__":
    gwtest.main()
