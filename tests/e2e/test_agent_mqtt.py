#!/usr/bin/python3
"""cloudagent against mosquitto with mutual TLS and the fake provisioning service: the session
(client id, user name, subscriptions, the jobs request, the status digits), refused brokers,
the shadow's desired state and an oversized message."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import (AgentTest, CloudMixin, CLIENT_ID, COMMAND, DATA_MODES, JOB_TOPIC, SHADOW_TOPIC,  # noqa: E402
                           CERTS, read)


def status_digits(commands):
    return [l.rsplit('"status":"', 1)[1][0] for l in commands.lines() if "IoTConnectionStatus" in l]


class MqttTest(CloudMixin, AgentTest):
    def test_session_subscriptions_jobs_request_and_status(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        agent = self.start_connected_agent()
        self.wait_message(lambda m: m[0] == JOB_TOPIC + "get", 10)
        self.assertEqual(self.messages(JOB_TOPIC + "get")[0][1], '{"clientToken":"%s"}' % CLIENT_ID)
        log = self.broker.log
        _, line = log.wait_line(r"New client connected .* as %s " % CLIENT_ID, 5)
        self.assertIn("u'?SDK=C&Version=3.0.1'", line)
        self.assertIn("c1, k60", line)
        i, _ = log.wait_line("Received SUBSCRIBE from " + CLIENT_ID, 5)
        _, shadow = log.wait_line(r"^\S+: \t" + SHADOW_TOPIC.replace("$", r"\$") + r" \(QoS 1\)$", 5, i)
        j, _ = log.wait_line("Received SUBSCRIBE from " + CLIENT_ID, 5, i + 1)
        log.wait_line(r"^\S+: \t" + (JOB_TOPIC + "#").replace("$", r"\$") + r" \(QoS 1\)$", 5, j)
        commands.wait_line(lambda l: '"status":"1"' in l, 10)
        self.assertEqual(status_digits(commands)[:2], ["3", "1"])
        agent.wait_log(r"Client-id: %s$" % CLIENT_ID, 1)
        self.assert_no_secrets()

    def test_refused_brokers_and_missing_certificate(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(broker_cert="rogue-server", subscriber=False)
        agent = self.start_agent(divisor=60)
        agent.wait_log(r"aws_iot_mqtt_connect error : -4 $", 20)       # we refuse the broker
        self.assertEqual(agent.log.count("IOT agent connected to cloud"), 0)
        self.broker.stop()
        self.broker = type(self.broker)(self, "otherhost-server", "broker2").start()
        start = len(agent.log.lines())
        agent.wait_log(r"MQTT Init started", 20, start)
        agent.wait_log(r"aws_iot_mqtt_connect error : -4 $", 20, start)
        time.sleep(3)
        self.assertEqual(agent.log.count("IOT agent connected to cloud"), 0)
        self.assertEqual(self.broker.log.count("New client connected"), 0)
        # cert.pem gone: status 6, and the ERROR line for -12 once over several attempts
        self.broker.stop()
        self.broker = type(self.broker)(self, "server", "broker3").start()
        os.unlink(os.path.join(CERTS, "cert.pem"))
        start = len(agent.log.lines())
        for _ in range(3):
            start_i, _ = agent.wait_log(r"INFO: .* aws_iot_mqtt_connect error : -12 $", 20, start)
            start = start_i + 1
        commands.wait_line(lambda l: '"status":"6"' in l, 10)
        digits = status_digits(commands)
        self.assertEqual(digits[digits.index("6") - 1], "3")
        self.assertEqual(agent.log.count(r"ERROR: .* aws_iot_mqtt_connect error : -12 $"), 1)
        self.assert_no_secrets()

    def test_shadow_disconnect_mode_and_oversized_message(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=1)
        self.setup_cloud()
        agent = self.start_connected_agent()
        start = len(agent.log.lines())
        self.publish_to_agent(SHADOW_TOPIC, '{"state":{"desired":{"connectTimeOut":10,"connected":false}}}')
        agent.wait_log(r"disconnWaitTime:10$", 10, start)
        agent.wait_log(r"AWS DisConnected$", 10, start)
        commands.wait_line(lambda l: '"status":"0"' in l, 10)
        i, _ = agent.wait_log(r"IOT agent connected to cloud$", 30, start)
        self.publish_to_agent(SHADOW_TOPIC, '{"state":{"desired":{"mode":"3"}}}')
        agent.wait_log(r"Received MODE TYPE : \[3\]$", 10, i)
        self.wait_until(lambda: read(DATA_MODES).startswith("MODE_TYPE=3\n"), 10, "dataModesConfig")
        self.assertEqual(read(DATA_MODES), "MODE_TYPE=3\nMODE_DURATION=0")
        big = os.path.join(self.dir, "big.json")
        with open(big, "w") as f:
            f.write('{"state":{"desired":{"pad":"%s"}}}' % ("x" * (120000 - 32)))
        self.assertEqual(os.path.getsize(big), 120000)
        j = len(agent.log.lines())
        self.publish_to_agent(SHADOW_TOPIC, file=big)
        self.publish_to_agent(SHADOW_TOPIC, '{"state":{"desired":{"after":1}}}')
        agent.wait_log(r'"after":1', 10, j)
        self.assertEqual(agent.log.count(lambda l: "x" * 1000 in l, j), 0)
        self.assertEqual(agent.log.count("AWS DisConnected", j), 0)
        self.assert_no_secrets()


if __name__ == "__main__":
    gwtest.main()
