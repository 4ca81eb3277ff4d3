#!/usr/bin/python3
"""cloudagent when its peers go away and come back, and when it is told to stop: the stop request
ends every pause, a broker restart is noticed while nothing is sent, and a restarted bus daemon
is joined again by the intake and the sender."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import (AgentTest, Broker, CloudMixin, BRANVIK_HEALTH, DATA_MODES, JOB_TOPIC, PUBLISH_TOPIC,  # noqa: E402
                           SHADOW_TOPIC, read)

# What the stop may take on a loaded test machine; the agent itself needs well under a second.
STOP_LIMIT = 4


def status_digits(commands, start=0):
    return [l.rsplit('"status":"', 1)[1][0] for l in commands.lines()[start:] if "IoTConnectionStatus" in l]


class RecoveryTest(CloudMixin, AgentTest):
    def stop_and_time(self, agent):
        start = time.monotonic()
        agent.signal(signal.SIGTERM)
        status = agent.wait_exit(60)
        took = time.monotonic() - start
        print("stop took %.2f s" % took, file=sys.stderr)
        return status, took

    def test_stop_ends_every_pause_connected_and_idle(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        # Connected: the hourly job check sits in a pause of 60 s, the drain in its passes.
        agent = self.start_connected_agent(divisor=60)
        self.wait_message(lambda m: m[0] == JOB_TOPIC + "get", 10)
        status, took = self.stop_and_time(agent)
        self.assertEqual(status, 0)
        self.assertLess(took, STOP_LIMIT)
        agent.wait_log(r"IOT agent end$", 1)
        # Idle: the provisioning answer has no usable code, so the supervisor pauses 300 s, and
        # the job check waits its full hour.
        self.set_cloud(cvm=['{"message":"later","responseCode":"XX100"}'])
        agent = self.start_agent()
        agent.wait_log(r"response code XX100$", 30)
        time.sleep(0.5)
        status, took = self.stop_and_time(agent)
        self.assertEqual(status, 0)
        self.assertLess(took, STOP_LIMIT)
        # Without network: the stop ends the pre-check's pauses; no status 2 comes of it.
        commands = self.start_command_listener()
        subprocess.run(["ip", "addr", "flush", "dev", "wlan0"], check=True)
        agent = self.start_agent()
        agent.wait_log(r"ip address not valid$", 30)
        time.sleep(0.5)
        start = len(agent.log.lines())
        status, took = self.stop_and_time(agent)
        self.assertEqual(status, 0)
        self.assertLess(took, STOP_LIMIT)
        self.assertEqual(agent.log.count("No Network available - retry", start), 0)
        self.assertNotIn("2", status_digits(commands))

    def test_broker_restart_while_idle_is_noticed_and_the_shadow_followed(self):
        # Wi-Fi from fryer.conf: the agent sends no network report, so nothing is published.
        self.write_agent_fixtures(mode=3, fryer_conf={"NETWORK_MODE": "WI-FI"})
        self.setup_cloud()
        commands = self.start_command_listener()
        agent = self.start_connected_agent(divisor=60)
        self.wait_message(lambda m: m[0] == JOB_TOPIC + "get", 10)
        agent.wait_log(r"Check for any new job available$", 10)
        time.sleep(2)                               # idle: nothing in flight, nothing to send
        published = len(self.messages())
        start = len(agent.log.lines())
        self.broker.stop()
        restarted = time.monotonic()
        self.broker = Broker(self, "server", "broker2").start()
        self.received = self.start_subscriber("received2")
        agent.wait_log(r"AWS DisConnected$", 20, start)
        agent.wait_log(r"IOT agent connected to cloud$", 30, start)
        # The desired state comes 10 s after the restart, with no event sent meanwhile.
        time.sleep(max(0, restarted + 10 - time.monotonic()))
        self.publish_to_agent(SHADOW_TOPIC, '{"state":{"desired":{"mode":"1","duration":"30"}}}')
        agent.wait_log(r"Received MODE TYPE : \[1\]$", 10, start)
        self.wait_until(lambda: read(DATA_MODES) == "MODE_TYPE=1\nMODE_DURATION=30", 10, "dataModesConfig")
        self.assertEqual([m for m in self.messages() if m[0].startswith(PUBLISH_TOPIC)], [])
        digits = status_digits(commands)
        self.assertEqual(digits[-1], "1")
        self.assertIn("0", digits[digits.index("1"):])
        self.assertGreaterEqual(published, 1)

    def test_bus_daemon_restart_is_survived_by_intake_and_sender(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        agent = self.start_connected_agent(divisor=60)
        self.wait_agent_ready(agent)
        self.send_event(BRANVIK_HEALTH)
        self.wait_message(lambda m: m[0] == PUBLISH_TOPIC + "transaction", 20)
        # prepare() starts the bus daemon first; kill it and start a new one on the same socket.
        bus = self.procs[0]
        bus.kill()
        bus.wait()
        agent.wait_log(r"ERROR: .* D-Bus connection lost$", 10)
        self.start_bus()
        restarted = time.monotonic()
        self.wait_agent_ready(agent, timeout=5)
        self.assertLess(time.monotonic() - restarted, 5 + 1)
        agent.wait_log(r"INFO: .* D-Bus connection recovered$", 1)
        owner = subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.korvex.canbridge"],
                               capture_output=True, text=True, check=True, timeout=10).stdout
        self.assertIn("boolean true", owner)
        # Events are stored and published again, and the sender reaches the new bus.
        commands = self.start_command_listener()
        later = BRANVIK_HEALTH.replace("4711,1", "4711,2")
        self.send_event(later)
        self.wait_message(lambda m: m[1] == later, 20)
        self.send_event('{"event":"networkstatusRequest"}')
        commands.wait_line(lambda l: '"status":"1"' in l, 10)
        self.assertEqual(agent.log.count("D-Bus connection lost"), 1)
        self.assertEqual(agent.log.count("D-Bus connection recovered"), 1)
        self.assertTrue(agent.alive())


if __name__ == "__main__":
    gwtest.main()
