"""Helpers for the cloud agent's end-to-end tests (inside the sandbox only, like gwtest).

    class T(AgentTest):
        def test_x(self):
            self.write_agent_fixtures(mode=3)
            agent = self.start_agent()
            self.wait_agent_ready(agent)
            self.send_event('{"serialNumber":"S1","brandId":"BRANVIK","event":"health"}')
            self.wait_rows(1)
"""
import glob
import hashlib
import json
import os
import re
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


class Agent(gwtest.Daemon):
    name = "cloudagent"
    fail_when_ended = True


class AgentTest(GatewayTest):
    runs = 0

    def write_agent_fixtures(self, mode=3, duration=0, storage="ENABLE", publish="enable", fryer_conf=None,
                             **fixtures):
        """fryer.conf, deviceConfig and dataModesConfig (mode None: no dataModesConfig); fixtures go
        to write_fixtures (number_of_ui, version...)."""
        self.write_fixtures(conf=fryer_conf, **fixtures)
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


def fill_file_system(folder, leave=0):
    """Fills the file system of folder (a small tmpfs of the test) with one file, leaving
    about leave bytes free; returns the file's path."""
    filler = os.path.join(folder, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * 4096):
            pass
    except OSError:
        pass
    if leave:
        os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
    os.close(fd)
    return filler


PKI_DIR = os.path.join(gwtest.SANDBOX_ROOT or "/nonexistent", "pki")
CERTS = gwtest.CAN_APP + "/certs"
RQS_CONFIG = CONFIG + "/awsConfig_RQS"
ENDPOINT = CONFIG + "/endpoint.dat"
BROKER_HOST = "mqtt.bench.test"
PROV_BASE = "https://api.bench.test/prov/"
SERIAL = "SIM0001"
CLIENT_ID = SERIAL + "_BRANVIK"
SHADOW_TOPIC = "$aws/things/%s/shadow/update" % CLIENT_ID
JOB_TOPIC = "$aws/things/%s/jobs/" % CLIENT_ID
PUBLISH_TOPIC = "gw/%s/BRANVIK/" % SERIAL
CONNECT = '{"message":"ok","responseCode":"DR4004"}'
COMMAND = ("/canbridge", "org.korvex.canbridge", "canbridge")
# The device token's default setting: fill character, key from the block's start, IV from its end.
TOKEN_FILL = "0"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def device_token(serial):
    """The token the agent derives from the serial number (AES-128-CBC through the openssl tool)."""
    n = 32 if len(serial) > 16 else 16
    block = (TOKEN_FILL * n + serial[:n])[-n:].encode()
    key, iv = block[:16].hex(), block[-16:].hex()
    out = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key, "-iv", iv],
                         input=block, capture_output=True, check=True).stdout
    return out.hex().upper()


def make_pki():
    if not os.path.exists(os.path.join(PKI_DIR, "ca.crt")):
        subprocess.run([os.path.join(gwtest.SOURCE_DIR, "tools", "pki", "mkpki.sh"), PKI_DIR], check=True,
                       stdout=subprocess.DEVNULL)
    return PKI_DIR


def trust_test_ca(ca="ca"):
    """Inside the sandbox (/etc is an overlay): the system CA store holds the test CA only, and
    the bench host names resolve to 127.0.0.1."""
    certs = "/etc/ssl/certs"
    os.makedirs(certs, exist_ok=True)
    pem = read(os.path.join(PKI_DIR, ca + ".crt"))
    with open(os.path.join(certs, "ca-certificates.crt"), "w") as f:
        f.write(pem)
    with open(os.path.join(certs, "bench-test-ca.pem"), "w") as f:
        f.write(pem)
    h = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", os.path.join(PKI_DIR, ca + ".crt")],
                       capture_output=True, text=True, check=True).stdout.strip()
    link = os.path.join(certs, h + ".0")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink("bench-test-ca.pem", link)
    with open("/etc/hosts", "w") as f:
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\tmqtt.bench.test api.bench.test other.bench.test\n")


def certificate_set(endpoint=BROKER_HOST, code="DR4004"):
    """A provisioning reply that hands over the test device's credentials."""
    make_pki()
    return json.dumps({"responseCode": code, "privateKey": read(os.path.join(PKI_DIR, "client.key")),
                       "unitCertificate": read(os.path.join(PKI_DIR, "client.crt")),
                       "rootCertificate": read(os.path.join(PKI_DIR, "ca.crt")),
                       "publicKey": "PUBLIC-KEY-TEXT", "endPoint": endpoint})


class Broker:
    def __init__(self, test, cert, name, require_client=True):
        self.test, self.cert, self.name, self.require_client = test, cert, name, require_client
        self.log = LineFile(os.path.join(test.dir, name + ".log"))
        self.proc = None

    def start(self):
        conf = os.path.join(self.test.dir, self.name + ".conf")
        with open(conf, "w") as f:
            f.write("per_listener_settings true\npersistence false\nuser root\nlog_dest stderr\n"
                    "log_type all\nconnection_messages true\n"
                    "listener 8883 127.0.0.1\nprotocol mqtt\ncafile %s/ca.crt\ncertfile %s/%s.crt\n"
                    "keyfile %s/%s.key\nrequire_certificate %s\nallow_anonymous true\n"
                    % (PKI_DIR, PKI_DIR, self.cert, PKI_DIR, self.cert, str(self.require_client).lower()))
        start = len(self.log.lines())
        err = open(self.log.path, "a")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        self.test.procs.append(self.proc)
        self.log.wait_line(r" running$", 10, start, alive=lambda: self.proc.poll() is None)
        return self

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class CloudMixin:
    """The broker (mutual TLS), the provisioning service and a subscriber, inside the sandbox."""

    def setup_cloud(self, cvm=(CONNECT,), post=None, put=None, online=True, broker_cert="server",
                    certs=True, subscriber=True, ca="ca"):
        make_pki()
        trust_test_ca(ca)
        subprocess.run(["ip", "addr", "replace", "192.0.2.10/24", "broadcast", "192.0.2.255", "dev", "wlan0"],
                       check=True)
        self.cloud_control = os.path.join(self.dir, "cloud_control.json")
        self.set_cloud(cvm=cvm, post=post, put=put, online=online)
        self.cloud_requests = LineFile(os.path.join(self.dir, "cloud_requests.jsonl"), json.loads)
        p = self.spawn(["/usr/bin/python3", os.path.join(gwtest.SOURCE_DIR, "tools", "fake_cloud", "fake_cloud.py"),
                        "--port", "443", "--cert", os.path.join(PKI_DIR, "server.crt"),
                        "--key", os.path.join(PKI_DIR, "server.key"), "--control", self.cloud_control,
                        "--log", self.cloud_requests.path], "fake_cloud")
        ready = LineFile(os.path.join(self.dir, "fake_cloud.out"))
        self._wait(lambda: ready.find("^READY")[1], 10, "fake_cloud READY", p)
        self.broker = Broker(self, broker_cert, "broker").start()
        self.write_cloud_fixtures(certs=certs)
        self.received = self.start_subscriber() if subscriber else None

    def set_cloud(self, cvm=(CONNECT,), post=None, put=None, online=True, files=None, **extra):
        control = {"cvm": list(cvm)}
        control.update(extra)               # pieces, piece_pause: replies written in pieces
        if files is not None:
            control["files"] = files
        if online:
            control["status"] = "You are online!"
        if post is not None:
            control["post"] = post
        if put is not None:
            control["put"] = put
        tmp = self.cloud_control + ".tmp"
        with open(tmp, "w") as f:
            json.dump(control, f)
        os.replace(tmp, self.cloud_control)

    def write_cloud_fixtures(self, certs=True, endpoint=BROKER_HOST):
        os.makedirs(CERTS, exist_ok=True)
        os.makedirs(CONFIG, exist_ok=True)
        with open(RQS_CONFIG, "w") as f:
            f.write('RQS_ENDPOINT:"%s"\n' % PROV_BASE)
        if endpoint is not None:
            with open(ENDPOINT, "w") as f:
                f.write(endpoint)
        if certs:
            for name, src in (("cert.pem", "client.crt"), ("privkey.pem", "client.key"),
                              ("cloudagent-rootCA.crt", "ca.crt")):
                with open(os.path.join(CERTS, name), "w") as f:
                    f.write(read(os.path.join(PKI_DIR, src)))

    def start_subscriber(self, name="received"):
        """mosquitto_sub with the test client certificate: one line per message, "topic<TAB>payload"."""
        out = os.path.join(self.dir, name + ".txt")
        open(out, "w").close()
        start = len(self.broker.log.lines())
        f = open(out, "a")
        p = subprocess.Popen(["mosquitto_sub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                              "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-i", "gwtest-" + name,
                              "-q", "1", "-t", "#", "-t", "$aws/#", "-F", "%t\t%p"],
                             stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
        f.close()
        self.procs.append(p)
        self.broker.log.wait_line(r"Sending SUBACK to gwtest-" + name, 10, start)
        return LineFile(out)

    def messages(self, topic=None):
        out = [tuple(l.split("\t", 1)) for l in self.received.lines() if "\t" in l]
        return [m for m in out if topic is None or m[0] == topic]

    def wait_message(self, pred, timeout, start=0):
        end = time.monotonic() + timeout
        while True:
            for i, m in enumerate(self.messages()[start:], start):
                if pred(m):
                    return i, m
            if time.monotonic() > end:
                raise AssertionError("the broker got no matching message within %ss; got:\n%s"
                                     % (timeout, "\n".join("%s %s" % m for m in self.messages()[-20:])))
            time.sleep(0.05)

    def publish_to_agent(self, topic, payload=None, file=None):
        argv = ["mosquitto_pub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-q", "1", "-t", topic]
        argv += ["-f", file] if file else ["-m", payload]
        subprocess.run(argv, check=True, timeout=20)

    def start_connected_agent(self, divisor=60, timeout=30):
        agent = self.start_agent(divisor=divisor)
        agent.wait_log(r"IOT agent connected to cloud$", timeout)
        return agent

    def assert_no_secrets(self, extra=(), skip=()):
        """No token, private key or pre-signed address in any log or output the test run wrote. The
        service's own record of the wire (the replies it was told to give, the queries it got) is
        the test's evidence, not a log of the gateway, and is left out, as are the files in skip."""
        secrets = [device_token(SERIAL)] + list(extra)
        # The suite's own check (tools/e2e/secrets_check.py) looks for them in every log afterwards.
        with open(os.path.join(gwtest.SANDBOX_ROOT, "secrets.txt"), "a") as f:
            f.write("".join(s + "\n" for s in extra))
        key = read(os.path.join(PKI_DIR, "client.key"))
        secrets += [l for l in key.splitlines() if l and not l.startswith("-----")]
        for path in glob.glob(os.path.join(self.dir, "**", "*"), recursive=True):
            if not os.path.isfile(path) or path in (self.cloud_control, self.cloud_requests.path) + tuple(skip):
                continue
            text = read(path, "rb").decode("utf-8", "replace")
            for s in secrets:
                self.assertNotIn(s, text, "a secret in " + path)


__all__ = ["CloudMixin", "Broker", "fill_file_system", "device_token", "certificate_set", "make_pki", "trust_test_ca", "SERIAL",
           "CLIENT_ID", "SHADOW_TOPIC", "JOB_TOPIC", "PUBLISH_TOPIC", "CONNECT", "COMMAND", "CERTS", "ENDPOINT",
           "PROV_BASE", "BROKER_HOST", "read", "AgentTest", "Agent", "CLOUDAGENT", "LOG_DB", "DEVICE_CONFIG", "DATA_MODES", "BRANVIK_HEALTH", "EVENT",
           "UI"]
