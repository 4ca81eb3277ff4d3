"""Helpers for the cloud agent's end-to-end tests (inside the sandbox only, like gwtest).

    class T(AgentTest):
        def test_x(self):
            self.write_agent_fixtures(mode=3)
            agent = self.start_agent()
            self.wait_agent_ready(agent)
            self.send_event('{"serialNumber":"S1","brandId":"BRANVIK","event":"health"}')
            self.wait_rows(1)
"""
import os
import sqlite3
import subprocess
import time

import gwtest
from gwtest import GatewayTest, LineFile

CLOUDAGENT = os.path.join(gwtest.BUILD_DIR, "cloud_agent", "cloudagent")
CONFIG = gwtest.CAN_APP + "/config"
DEVICE_CONFIG = CONFIG + "/deviceConfig"
DATA_MODES = CONFIG + "/dataModesConfig"
LOG_DB = gwtest.CAN_APP + "/db/log.db"
EVENT = ("/iotproxy", "org.korvex.IoTProxy", "iotproxy")
UI = ("/syncProxyInterface", "org.korvex.synchronization_proxy_service", "uiIotEvent")
BRANVIK_HEALTH = '{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"health","logData":"5,4711,1"}'

DEVICE_CONFIG_TEXT = ('PUBLISH_TOPIC:"gw/xxxx/yyyy/"\n'
                      'PUBLISH_STATE:"%s"\n'
                      'JOB_TOPIC:"$aws/things/xxxx/jobs/"\n'
                      'SHADOW_TOPIC:"$aws/things/xxxx/shadow/update"\n'
                      'OFFLINE_STORAGE:"%s"\n'
                      'BRAND_ID:"BRANVIK"\n'
                      'NETWORK_TYPE:"ETHERNET"\n'
                      'NETWORK_SSID:""\n')


class Agent:
    def __init__(self, proc, log_path):
        self.proc = proc
        self.log = LineFile(log_path)

    def alive(self):
        return self.proc.poll() is None

    def wait_log(self, pred, timeout, start=0):
        return self.log.wait_line(pred, timeout, start, alive=self.alive)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("cloudagent still running after %ss; last log lines:\n%s"
                                 % (timeout, self.log.tail()))


class AgentTest(GatewayTest):
    runs = 0

    def write_agent_fixtures(self, mode=3, duration=0, storage="ENABLE", publish="enable", fryer_conf=None):
        """fryer.conf, deviceConfig and dataModesConfig (mode None: no dataModesConfig)."""
        self.write_fixtures(conf=fryer_conf)
        with open(DEVICE_CONFIG, "w") as f:
            f.write(DEVICE_CONFIG_TEXT % (publish, storage))
        if mode is not None:
            with open(DATA_MODES, "w") as f:
                f.write("MODE_TYPE=%d\nMODE_DURATION=%d" % (mode, duration))

    def start_agent(self, divisor=None):
        if not os.access(CLOUDAGENT, os.X_OK):
            raise AssertionError("cloudagent is not built: " + CLOUDAGENT)
        env = dict(os.environ)
        env.pop("GATEWAY_TIME_DIVISOR", None)
        if divisor:
            env["GATEWAY_TIME_DIVISOR"] = str(divisor)
        AgentTest.runs += 1
        name = "cloudagent%d" % AgentTest.runs
        p = self.spawn([CLOUDAGENT], name, env=env)
        return Agent(p, os.path.join(self.dir, name + ".out"))

    def wait_agent_ready(self, agent, timeout=30):
        """The intake listens once a probe text sent on the event signal shows in its log."""
        end = time.monotonic() + timeout
        probe = 0
        while True:
            probe += 1
            text = '{"probe":%d}' % probe
            start = len(agent.log.lines())
            self.send_event(text)
            try:
                agent.wait_log(lambda l: l.endswith("fetchSignalDataForPublish: " + text), 0.5, start)
                return
            except AssertionError:
                if time.monotonic() > end or not agent.alive():
                    raise

    def send_signal(self, target, *texts):
        path, interface, member = target
        subprocess.run(["dbus-send", "--system", "--type=signal", path, "%s.%s" % (interface, member)]
                       + ["string:" + t for t in texts], check=True, timeout=10)

    def send_event(self, *texts):
        self.send_signal(EVENT, *texts)

    def send_ui(self, *texts):
        self.send_signal(UI, *texts)

    def start_command_listener(self):
        """Receives the agent's command signal (plays canbridge)."""
        return self.start_listener(own="org.korvex.IoTAgent", name="commands", path="/canbridge",
                                   interface="org.korvex.canbridge", member="canbridge")

    # ---- log.db
    def rows(self, table="AWS_TABLE"):
        if not os.path.exists(LOG_DB):
            return []
        db = sqlite3.connect("file:%s?mode=ro" % LOG_DB, uri=True, timeout=30)
        try:
            return [r[0] for r in db.execute("SELECT MSG FROM %s ORDER BY ROWID" % table)]
        finally:
            db.close()

    def wait_rows(self, count, timeout=20):
        end = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if len(rows) >= count:
                return rows
            if time.monotonic() > end:
                raise AssertionError("log.db holds %d rows, not %d, after %ss" % (len(rows), count, timeout))
            time.sleep(0.05)

    def make_store(self, rows):
        """A log.db with the agent's schema and the given (text, epoch) rows of AWS_TABLE."""
        os.makedirs(os.path.dirname(LOG_DB), exist_ok=True)
        db = sqlite3.connect(LOG_DB)
        db.executescript("CREATE TABLE AWS_TABLE(MSG varchar,epoch_time INTEGER);"
                         "CREATE TABLE FT_JSON_TABLE(MSG varchar,topic_name varchar,epoch_time INTEGER);"
                         "CREATE TABLE ERROR_TABLE(code varchar,description varchar);"
                         "CREATE TABLE ERROR_CLEAR_TABLE(MSG varchar,epoch_time INTEGER);")
        db.executemany("INSERT INTO AWS_TABLE VALUES(?,?)", rows)
        db.commit()
        db.close()


__all__ = ["AgentTest", "Agent", "CLOUDAGENT", "LOG_DB", "DEVICE_CONFIG", "DATA_MODES", "BRANVIK_HEALTH", "EVENT",
           "UI"]
