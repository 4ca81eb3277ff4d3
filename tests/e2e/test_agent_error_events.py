#!/usr/bin/python3
"""cloudagent's error events of the user interface against mosquitto (mutual TLS), data mode 3:
reshaped for the brand VORSK, passed on unchanged for BRANVIK and when the text does not parse."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import PUBLISH_TOPIC, AgentTest, CloudMixin  # noqa: E402

OPERATION = PUBLISH_TOPIC + "operation"
FULL = ('{"event":"error","modelNumber":"M1","location":"L","cabinetUuid":"C","firmware":"F","menu":"MN",'
        '"errorValue":12,"brandId":"X","error":{"errorCode":3.014,"errorDesc":"Oil low","errorValue":12}}')
RESHAPED = ('{ "event": "error", "brandId": "VORSK", "error": { "errorCode": 3.014, "errorDesc": "Oil low", '
            '"errorType": 1, "errorDetails": { "errorValue": "12" } } }')


def event(code, value='"errorValue":7,'):
    return '{"event":"error",%s"error":{"errorCode":%s,"errorDesc":"d"}}' % (value, code)


def reshaped(code, error_type, value="7"):
    return ('{ "event": "error", "brandId": "VORSK", "error": { "errorCode": %s, "errorDesc": "d", '
            '"errorType": %d, "errorDetails": { "errorValue": "%s" } } }' % (code, error_type, value))


class ErrorEventsTest(CloudMixin, AgentTest):
    def published(self, text, expected, timeout=30):
        n = len(self.messages())
        self.send_ui(text)
        self.wait_message(lambda m: m == (OPERATION, expected), timeout, n)

    def test_error_events_of_the_user_interface(self):
        self.setup_cloud()
        self.write_agent_fixtures(mode=3)
        agent = self.start_connected_agent()
        self.wait_agent_ready(agent)
        # The agent's brand is BRANVIK: the event goes on as it came.
        self.published(FULL, FULL)

        lines = len(agent.log.lines())
        self.send_event('{"serialNumber":"SIM0001","brandId":"VORSK","event":"health"}')
        agent.wait_log(r"BrandID serach value: VORSK$", 10, lines)
        self.published(FULL, RESHAPED)
        lines = len(agent.log.lines())
        for code, error_type in (("12.001", 0), ("5.9", 1), ('""', 1)):
            self.published(event(code), reshaped(code, error_type))
        self.assertEqual(agent.log.count(r"Invalid errorType$", lines), 1)
        # No top-level error value: an empty one, not the last event's.
        self.published(event("4.2", value=""), reshaped("4.2", 1, ""))
        # A text that does not parse whole goes on unchanged.
        broken = '{"event":"error","errorValue":1,"error":{"errorCode":2}} tail'
        self.published(broken, broken)
        self.assertEqual([m for m in self.messages() if m[0] != OPERATION and '"error"' in m[1]], [])


if __name__ == "__main__":
    gwtest.main()
