"""Helpers for the end-to-end tests of the gateway. They run ONLY inside tools/sandbox/sandbox.sh
(normally through tools/sandbox/run_e2e.sh, which CTest calls): every daemon rewrites system files,
so outside the sandbox a test exits with 77 (skipped).

A test case derives from GatewayTest; each case gets a fresh case folder, a private D-Bus system
bus, and the sandbox's fixed paths cleaned (/opt/pellor, /opt/TZ7700, /tmp/wdt, /run/vcan, the
POSIX queues, /dev/shm). Then, typically:

    listener = self.start_listener()            # plays the cloud agent: owns org.korvex.canbridge
    sim = self.start_sim({"uis": [...]})        # the bus hub + fryer, in this process
    self.write_fixtures(number_of_ui=1)         # fryer.conf, vat_id.cfg, version.txt
    cb = self.start_canbridge(divisor=35)
    cb.wait_log(r"CAN bitrate : 500000", 10)
    sim.wait_record(lambda r: r["text"] == "02A#00000001", 30)
    listener.wait_line(lambda l: '"event":"health"' in l, 10)

Every wait takes a deadline in seconds and fails the test with the file's tail when it passes.
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

SOURCE_DIR = os.environ.get("GW_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
BUILD_DIR = os.environ.get("GW_BUILD_DIR", "")
SANDBOX_ROOT = os.environ.get("GW_SANDBOX_ROOT", "")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "fryer_sim"))
from fryer_sim import FryerSim          # noqa: E402
from vcan import fmt, pack, parse       # noqa: E402,F401  (re-exported for the tests)

CANBRIDGE = os.path.join(BUILD_DIR, "can_app", "canbridge")
MQ_TOOL = os.path.join(BUILD_DIR, "tools", "mq_tool", "mq_tool")
DBUS_LISTEN = os.path.join(BUILD_DIR, "tools", "dbus_listen", "dbus_listen")
BUS_CONF = os.path.join(SOURCE_DIR, "tools", "sandbox", "test-system-bus.conf")
MQUEUE_DIR = "/run/mqueue"          # the sandbox mounts the IPC namespace's queues here
QUEUES = ("send", "sendlocal", "receivelocal", "sendToCANMQ")
CAN_APP = "/opt/pellor/can_app"
FRYER_CONF = CAN_APP + "/config/fryer.conf"
VAT_ID_CFG = "/opt/TZ7700/vat_id.cfg"
HEARTBEAT = "/tmp/wdt/canbridge"
EVENT_LISTENER_NAME = "org.korvex.canbridge"   # the cloud agent's name: the listener plays the agent
# A board build's programs run under the emulator its CTest names (tests/board), e.g. qemu-arm-static.
EMULATOR = os.environ.get("GW_EMULATOR", "").split()


def require_sandbox():
    if os.environ.get("GW_SANDBOX") != "1":
        print("SKIP: end-to-end tests run only inside the sandbox (tools/sandbox/run_e2e.sh)")
        sys.exit(77)


def main():
    """unittest.main() for a test script, refusing to run outside the sandbox."""
    require_sandbox()
    unittest.main(verbosity=2)


def unescape(line):
    """Undo dbus_listen's escaping of one line."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), line)


class LineFile:
    """A text file another process appends lines to (a log, the listener's output)."""

    def __init__(self, path, transform=None):
        self.path = path
        self.transform = transform

    def lines(self):
        try:
            with open(self.path, errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        lines = text.split("\n")[:-1]          # only complete lines
        return [self.transform(l) for l in lines] if self.transform else lines

    def tail(self, n=40):
        return "\n".join(self.lines()[-n:])

    def find(self, pred, start=0):
        """(index, line) of the first line at index >= start where pred holds, else (None, None).
        pred: a callable, or a regular expression searched in the line."""
        test = pred if callable(pred) else (lambda l, r=re.compile(pred): r.search(l))
        for i, line in enumerate(self.lines()[start:], start):
            if test(line):
                return i, line
        return None, None

    def wait_line(self, pred, timeout, start=0, alive=None):
        end = time.monotonic() + timeout
        while True:
            i, line = self.find(pred, start)
            if line is not None:
                return i, line
            if time.monotonic() > end or (alive and not alive()):
                raise AssertionError("no line matching %r in %s within %ss; last lines:\n%s"
                                     % (getattr(pred, "__name__", pred), self.path, timeout, self.tail()))
            time.sleep(0.02)

    def count(self, pred, start=0):
        test = pred if callable(pred) else (lambda l, r=re.compile(pred): r.search(l))
        return sum(1 for l in self.lines()[start:] if test(l))


class Daemon:
    """A program under test: its process and its log. A wait for a log line of a program that
    gives up when it has ended sets fail_when_ended."""
    name = "daemon"
    fail_when_ended = False

    def __init__(self, proc, log_path):
        self.proc = proc
        self.log = LineFile(log_path)

    def alive(self):
        return self.proc.poll() is None

    def wait_log(self, pred, timeout, start=0):
        return self.log.wait_line(pred, timeout, start, alive=self.alive if self.fail_when_ended else None)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s still running after %ss; last log lines:\n%s"
                                 % (self.name, timeout, self.log.tail()))

    def signal(self, sig):
        self.proc.send_signal(sig)


class CanBridge(Daemon):
    name = "canbridge"


class Environment:
    """One fresh environment: prepare(name) cleans the sandbox's fixed paths and starts the bus;
    cleanup() ends every process started here. GatewayTest does both around each test case;
    the benchmark uses it alone."""

    def prepare(self, name):
        require_sandbox()
        self.dir = os.path.join(SANDBOX_ROOT, "cases", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.procs = []
        self.sims = []
        for path in ("/opt/pellor", "/opt/TZ7700", "/tmp/wdt", "/run/vcan"):
            shutil.rmtree(path, ignore_errors=True)
        for q in QUEUES:
            self.unlink_queue(q)
        for f in glob.glob("/dev/shm/*"):
            os.unlink(f)
        self.start_bus()

    def cleanup(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        for s in self.sims:
            s.close()

    # ---- processes
    def spawn(self, argv, name, **kw):
        if EMULATOR and BUILD_DIR and argv[0].startswith(os.path.join(BUILD_DIR, "")):
            argv = EMULATOR + list(argv)
        out = open(os.path.join(self.dir, name + ".out"), "w")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
        out.close()
        self.procs.append(p)
        return p

    def start_bus(self):
        os.makedirs("/run/gwtest", exist_ok=True)     # socket paths are short; the case folder's is not
        sock = "/run/gwtest/system_bus_socket"
        if os.path.exists(sock):
            os.unlink(sock)
        addr_file = os.path.join(self.dir, "bus.addr")
        with open(addr_file, "w") as addr, open(os.path.join(self.dir, "bus.log"), "w") as log:
            # --print-address without a descriptor prints to stdout once the bus listens
            p = subprocess.Popen(["dbus-daemon", "--config-file=" + BUS_CONF, "--address=unix:path=" + sock,
                                  "--nofork", "--nopidfile", "--print-address", "--nosyslog"],
                                 stdin=subprocess.DEVNULL, stdout=addr, stderr=log)
        self.procs.append(p)
        self._wait(lambda: os.path.getsize(addr_file) > 0, 5, "dbus-daemon address", p)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + sock

    def start_listener(self, own=EVENT_LISTENER_NAME, name="events", path=None, interface=None, member=None):
        """dbus_listen on the event signal (or the given one); its lines, unescaped, in .lines()."""
        out = os.path.join(self.dir, name + ".txt")
        open(out, "w").close()
        argv = [DBUS_LISTEN, "--out", out]
        for opt, val in (("--own", own), ("--path", path), ("--interface", interface), ("--member", member)):
            if val:
                argv += [opt, val]
        p = self.spawn(argv, name)
        ready = LineFile(os.path.join(self.dir, name + ".out"))
        self._wait(lambda: ready.find("^READY")[1], 5, "dbus_listen READY", p)
        return LineFile(out, unescape)

    def start_sim(self, config=None, bus="/run/vcan/can0"):
        sim = FryerSim(bus, config, os.path.join(self.dir, "frames.jsonl")).start()
        self.sims.append(sim)
        return sim

    def write_fixtures(self, number_of_ui=1, vat_id=0, conf=None, version=None):
        """fryer.conf (conf: extra or replacing KEY=value lines), vat_id.cfg (None: missing),
        version.txt (None: missing), and the folders a board has."""
        for d in ("config", "fileUploadDownload", "tempFileDownload"):
            os.makedirs(os.path.join(CAN_APP, d), exist_ok=True)
        os.makedirs("/opt/TZ7700", exist_ok=True)
        lines = {"STOREID": "4711", "SERIAL_NUMBER": "SIM0001", "DEVICE_TYPE": "ELEC",
                 "NUMBER_OF_UI": str(number_of_ui), "NETWORK_MODE": "ETHERNET", "NTP": "Disable"}
        lines.update(conf or {})
        with open(FRYER_CONF, "w") as f:
            f.write("".join("%s=%s\n" % kv for kv in lines.items()))
        if lines.get("PSK"):
            # The suite's secrets check (tools/e2e/secrets_check.py) looks for it in every log.
            with open(os.path.join(SANDBOX_ROOT, "secrets.txt"), "a") as f:
                f.write(lines["PSK"] + "\n")
        if vat_id is not None:
            with open(VAT_ID_CFG, "w") as f:
                f.write("vat_id = %d\n" % vat_id)
        if version is not None:
            with open(CAN_APP + "/config/version.txt", "w") as f:
                f.write("SUI_SOFTWARE_VERSION=%s\n" % version)

    def start_canbridge(self, divisor=None, env=None):
        work = os.path.join(self.dir, "work")
        os.makedirs(work, exist_ok=True)
        e = dict(os.environ)
        e.pop("GATEWAY_TIME_DIVISOR", None)
        if divisor:
            e["GATEWAY_TIME_DIVISOR"] = str(divisor)
        e.update(env or {})
        if not os.access(CANBRIDGE, os.X_OK):
            raise AssertionError("canbridge is not built: " + CANBRIDGE)
        p = self.spawn([CANBRIDGE], "canbridge", cwd=work, env=e)
        return CanBridge(p, os.path.join(self.dir, "canbridge.out"))

    # ---- queues and D-Bus
    def queue_exists(self, name):
        return os.path.exists(os.path.join(MQUEUE_DIR, name))

    def unlink_queue(self, name):
        try:
            os.unlink(os.path.join(MQUEUE_DIR, name))
        except FileNotFoundError:
            pass

    def mq_send(self, queue, *frames):
        subprocess.run([MQ_TOOL, "send", queue] + list(frames), check=True, timeout=10)

    def mq_recv(self, queue, count, timeout=5):
        """Up to count lines of mq_tool recv (ID#HEX prio=P ...)."""
        r = subprocess.run([MQ_TOOL, "recv", queue, "--count", str(count), "--timeout", str(timeout)],
                           capture_output=True, text=True, timeout=timeout * (count + 1) + 10)
        return r.stdout.splitlines()

    def dbus_send(self, text, path="/canbridge", interface="org.korvex.canbridge", member="canbridge"):
        subprocess.run(["dbus-send", "--system", "--type=signal", path, "%s.%s" % (interface, member),
                        "string:" + text], check=True, timeout=10)

    # ---- waiting
    def _wait(self, cond, timeout, what, proc=None):
        end = time.monotonic() + timeout
        while not cond():
            if proc is not None and proc.poll() is not None:
                raise AssertionError("%s: process ended with %s" % (what, proc.returncode))
            if time.monotonic() > end:
                raise AssertionError("timeout waiting for " + what)
            time.sleep(0.01)

    def wait_until(self, cond, timeout, what):
        self._wait(cond, timeout, what)

    def wait_frame(self, sim, pred, timeout, start=0):
        """The first frame canbridge wrote at record index >= start matching pred: a callable on
        the record, or an ID#HEX text (exact), or an identifier (int). Returns (index, record)."""
        test = pred
        if isinstance(pred, str):
            test = lambda r: r["text"] == pred          # noqa: E731
        elif isinstance(pred, int):
            test = lambda r: r.get("id") == pred        # noqa: E731
        i, rec = sim.wait_record(test, timeout, start)
        if rec is None:
            tail = "\n".join("%8.3f %s" % (r["t"], r["text"]) for r in sim.records()[-30:])
            raise AssertionError("canbridge wrote no frame matching %r within %ss; last frames:\n%s"
                                 % (pred, timeout, tail))
        return i, rec


class GatewayTest(Environment, unittest.TestCase):
    """Base class of the test cases: one fresh environment per case (see the module text)."""

    def setUp(self):
        self.prepare(self.id().split(".", 1)[-1])

    def tearDown(self):
        self.cleanup()


def envelope(event, log_data, serial="SIM0001"):
    """Regular expression of an envelope event; log_data may hold the EPOCH placeholder '{EPOCH}'."""
    body = re.escape(log_data).replace(re.escape("{EPOCH}"), r"\d+")
    return r'^\{"serialNumber":"%s","brandId":"BRANVIK","event":"%s","logData":"%s"\}$' % (
        re.escape(serial), re.escape(event), body)


def exact(text):
    """Predicate for a line equal to text."""
    def pred(line):
        return line == text
    pred.__name__ = repr(text)
    return pred


def cpu_seconds(pid):
    """User and system CPU seconds of a process itself (benchmarks)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def dump(path, obj):
    with open(path, "w") as f:
        json.dump(obj, f, indent=1)


__all__ = ["GatewayTest", "Environment", "main", "fmt", "pack", "parse", "envelope", "exact", "signal", "CAN_APP",
           "FRYER_CONF", "VAT_ID_CFG", "HEARTBEAT", "MQ_TOOL", "CANBRIDGE", "dump"]
