#!/usr/bin/python3
"""cloudagent's D-Bus intake against a real bus and a real log.db: the brand gate, the UI events,
the data modes, the connection-status answer and texts stored byte for byte."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, BRANVIK_HEALTH  # noqa: E402

SHADOW = '{"state":{"reported":{"networkStatus":"up"}}}'
STATUS_REQUEST = '{"event":"networkstatusRequest"}'


class IntakeTest(AgentTest):
    def test_gate_ui_events_and_status_answer(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        agent = self.start_agent()
        self.wait_agent_ready(agent)

        self.send_event('{"event":"fileDownload","status":0}')        # gate still shut
        self.send_event(STATUS_REQUEST)
        _, answer = commands.wait_line(lambda l: "IoTConnectionStatus" in l, 10)
        self.assertRegex(answer, r'^\{"event":"IoTConnectionStatus","timestamp":\d+,"status":"7"\}$')
        self.send_event(BRANVIK_HEALTH)                                 # opens the gate
        self.send_event(SHADOW)
        self.send_event(STATUS_REQUEST)                                 # answered, not stored, shuts
        self.send_event(SHADOW)                                         # dropped
        self.send_event(BRANVIK_HEALTH)                                 # opens again
        self.send_event('{"event":"cooking","part":', '"one"}')         # arguments joined
        self.send_ui('{"event":"networkSettings","networkMode":"WIFI"}')  # kept, not stored
        apostrophes = '{"event":"cookstatus","item":"Chef\'s \'best\' fries\'); DROP TABLE AWS_TABLE;--"}'
        self.send_ui(apostrophes)
        long_text = json.dumps({"event": "performanceData", "data": "x" * (100000 - 40)})
        self.assertEqual(len(long_text), 100000)
        self.send_ui(long_text)

        rows = self.wait_rows(6)
        time.sleep(0.5)
        rows = self.rows()
        self.assertEqual(rows[:5], [BRANVIK_HEALTH, SHADOW, BRANVIK_HEALTH, '{"event":"cooking","part":"one"}',
                                    apostrophes])
        self.assertEqual(len(rows), 6)
        self.assertTrue(rows[5] == long_text, "the 100,000-character text changed in the store")
        self.assertEqual(commands.count(lambda l: "IoTConnectionStatus" in l), 2)
        agent.wait_log(r"networkSettings Received \[WIFI\]", 5)

    def test_ignored_brands_shut_the_gate_for_the_run(self):
        self.write_agent_fixtures(mode=3)
        for brand in ("VORSK", "BRANVIK-QX40"):
            agent = self.start_agent()
            self.wait_agent_ready(agent)
            start = len(self.rows())
            self.send_event('{"serialNumber":"S2","brandId":"%s","event":"health"}' % brand)
            self.send_event(BRANVIK_HEALTH)
            self.send_event(SHADOW)
            self.send_ui('{"event":"powerOn"}')          # UI events do not pass the gate
            self.wait_rows(start + 1)
            time.sleep(1.0)
            self.assertEqual(self.rows()[start:], ['{"event":"powerOn"}'], brand)
            agent.proc.kill()
            agent.proc.wait()

    def test_data_modes_and_storage_switch_drop_texts(self):
        for mode, storage in ((None, "ENABLE"), (3, "enable"), (1, "DISABLE")):
            self.write_agent_fixtures(mode=mode, storage=storage)
            agent = self.start_agent()
            self.wait_agent_ready(agent)
            self.send_event(BRANVIK_HEALTH)
            self.send_ui('{"event":"powerOn"}')
            agent.wait_log(r"Event from Proxy \[powerOn\]", 10)
            time.sleep(0.3)
            self.assertEqual(self.rows(), [], "mode %s storage %s" % (mode, storage))
            agent.proc.kill()
            agent.proc.wait()
        self.write_agent_fixtures(mode=1)
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        self.send_ui('{"event":"powerOn"}')
        self.assertEqual(self.wait_rows(1), ['{"event":"powerOn"}'])


if __name__ == "__main__":
    gwtest.main()
