#!/usr/bin/python3
"""cloudagent refuses every broker it cannot trust: a certificate of another CA, one for another
host, an expired one, and another CA's on a broker that asks for no client certificate; none of
them ever shows the status "connected". The same agent then connects to the right broker."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, Broker, CloudMixin  # noqa: E402

CONNECTED = "IOT agent connected to cloud"


class TlsRefusalTest(CloudMixin, AgentTest):
    def test_untrusted_brokers_are_refused_and_the_right_one_taken(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(broker_cert="rogue-server", subscriber=False)
        agent = self.start_agent(divisor=60)
        brokers = [("rogue-server", True), ("otherhost-server", True), ("expired-server", True),
                   ("rogue-server", False)]
        for index, (cert, require_client) in enumerate(brokers):
            if index > 0:
                self.broker.stop()
                self.broker = Broker(self, cert, "broker%d" % index, require_client).start()
            start = len(agent.log.lines())
            # Two refused attempts against this broker, then a look at what it saw.
            i, _ = agent.wait_log(r"aws_iot_mqtt_connect error : ", 40, start)
            agent.wait_log(r"aws_iot_mqtt_connect error : ", 40, i + 1)
            time.sleep(1)
            label = "%s (client certificate %s)" % (cert, "required" if require_client else "not asked")
            self.assertEqual(agent.log.count(CONNECTED), 0, label)
            self.assertEqual(self.broker.log.count("New client connected"), 0, label)
            self.assertFalse([l for l in commands.lines() if '"status":"1"' in l], label)

        self.broker.stop()
        self.broker = Broker(self, "server", "trusted").start()
        agent.wait_log(CONNECTED + "$", 60)
        commands.wait_line(lambda l: '"status":"1"' in l, 10)
        self.assert_no_secrets()


if __name__ == "__main__":
    gwtest.main()
