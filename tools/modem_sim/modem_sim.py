#!/usr/bin/python3
"""A scripted cellular modem for the end-to-end tests and benchmarks, inside the sandbox only.

Each port is a pty pair whose slave is bind-mounted onto /dev/<name> (ttyUSBn or ttyACMn) in a
private /dev: a tmpfs with null, zero, random, urandom, net/tun, shm and a new devpts instance
(a node made with mknod for the pts major does not open with a private devpts instance, so the
slaves are bind-mounted instead). The sandbox's /dev is the machine's, so nothing is created
before the private one is mounted.

    modem = ModemSim({"ttyUSB3": "OK", "ttyUSB2": "OK"},
                     {"AT+CGSN": "356938035643809", "AT+IMEISV": ERROR}).start()
    ...
    modem.wait_command(lambda r: r["command"] == "AT+CCID", 10)
    modem.close()

Per port, the bare "AT" is answered with "OK", another text, or nothing (None). Per command the
reply is the modem's bytes: the echo, "\\r\\r\\n", the answer, "\\r\\n\\r\\nOK\\r\\n"; ERROR gives the
echo, "\\r\\r\\nERROR\\r\\n", as does a command without a reply; SILENT gives nothing; bytes are sent
as they are. Every command is recorded with its port and time (time.monotonic()). The agent
closing a port is survived: the master reads EIO until a slave is open again.
"""
import json
import os
import select
import subprocess
import threading
import time

ERROR = "ERROR"
SILENT = None
DEV_MARK = "/dev/.gwtest-private"


def _mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


def private_dev():
    """Mounts the private /dev once per sandbox (refuses outside it)."""
    if os.environ.get("GW_SANDBOX") != "1":
        raise RuntimeError("the scripted modem mounts a private /dev: only inside the sandbox")
    if os.path.exists(DEV_MARK):
        return
    _mount("-t", "tmpfs", "-o", "mode=755", "gwtest-dev", "/dev")
    for name, minor in (("null", 3), ("zero", 5), ("random", 8), ("urandom", 9)):
        os.mknod("/dev/" + name, 0o20666, os.makedev(1, minor))
        os.chmod("/dev/" + name, 0o666)
    os.makedirs("/dev/net")
    os.mknod("/dev/net/tun", 0o20666, os.makedev(10, 200))
    os.chmod("/dev/net/tun", 0o666)
    for d in ("pts", "shm"):
        os.makedirs("/dev/" + d)
    _mount("-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=620", "gwtest-pts", "/dev/pts")
    os.symlink("pts/ptmx", "/dev/ptmx")
    _mount("-t", "tmpfs", "-o", "mode=1777", "gwtest-shm", "/dev/shm")
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"), ("stdout", "/proc/self/fd/1"),
                         ("stderr", "/proc/self/fd/2")):
        os.symlink(target, "/dev/" + name)
    open(DEV_MARK, "w").close()


def reply_bytes(command, answer):
    """The bytes a modem with its echo on sends for a command."""
    echo = command.encode() + b"\r"
    if isinstance(answer, bytes):
        return answer
    if answer is SILENT:
        return b""
    if answer == ERROR:
        return echo + b"\r\nERROR\r\n"
    return echo + b"\r\n" + answer.encode() + b"\r\n\r\nOK\r\n"


class Port:
    def __init__(self, name, at_answer):
        self.name = name
        self.at_answer = at_answer
        self.path = "/dev/" + name
        self.master, slave = os.openpty()
        slave_name = os.ttyname(slave)
        open(self.path, "w").close()
        _mount("--bind", slave_name, self.path)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.pending = b""
        self.quiet_until = 0.0       # no slave open: the master reads EIO until one is

    def close(self):
        subprocess.run(["umount", "-l", self.path], check=False)
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        os.close(self.master)


class ModemSim:
    def __init__(self, ports, replies=None, record=None):
        """ports: {"ttyUSB3": "OK", ...} (the answer to a bare "AT", None for silence);
        replies: {"AT+CGSN": "356938035643809", ...}; record: a JSON-lines file of the commands."""
        self.port_answers = dict(ports)
        self.replies = dict(replies or {})
        self.record_path = record
        self.ports = {}
        self.records = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = None

    def start(self):
        private_dev()
        for name, answer in self.port_answers.items():
            self.ports[name] = Port(name, answer)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        return self

    def close(self):
        self.stop.set()
        if self.thread:
            self.thread.join(5)
        for port in self.ports.values():
            port.close()
        self.ports = {}

    # ---- script changes while running
    def set_reply(self, command, answer):
        with self.lock:
            self.replies[command] = answer

    def set_port_answer(self, name, answer):
        with self.lock:
            self.ports[name].at_answer = answer

    # ---- what the agent sent
    def commands(self, port=None):
        with self.lock:
            return [r for r in self.records if port is None or r["port"] == port]

    def wait_command(self, pred, timeout, start=0):
        """(index, record) of the first record at index >= start where pred holds."""
        end = time.monotonic() + timeout
        while True:
            for i, r in enumerate(self.commands()[start:], start):
                if pred(r):
                    return i, r
            if time.monotonic() > end:
                tail = "\n".join("%8.3f %s %s" % (r["t"], r["port"], r["command"]) for r in self.commands()[-20:])
                raise AssertionError("the modem got no matching command within %ss; last ones:\n%s" % (timeout, tail))
            time.sleep(0.02)

    # ---- the modem
    def _answer(self, port, command):
        with self.lock:
            record = {"t": time.monotonic(), "port": port.name, "command": command}
            self.records.append(record)
            answer = port.at_answer if command == "AT" else self.replies.get(command, ERROR)
        if self.record_path:
            with open(self.record_path, "a") as f:
                f.write(json.dumps(record) + "\n")
        if command == "AT":
            data = b"" if answer is SILENT else b"AT\r\r\n" + answer.encode() + b"\r\n"
        else:
            data = reply_bytes(command, answer)
        if data:
            try:
                os.write(port.master, data)
            except OSError:
                pass                  # the agent has closed the port meanwhile

    def _serve(self):
        while not self.stop.is_set():
            now = time.monotonic()
            live = [p for p in self.ports.values() if p.quiet_until <= now]
            if not live:
                time.sleep(0.01)
                continue
            readable, _, _ = select.select([p.master for p in live], [], [], 0.05)
            for port in live:
                if port.master not in readable:
                    continue
                try:
                    data = os.read(port.master, 4096)
                except BlockingIOError:
                    continue
                except OSError:       # EIO: no slave open now
                    port.quiet_until = time.monotonic() + 0.01
                    continue
                port.pending += data
                while b"\r" in port.pending:
                    line, port.pending = port.pending.split(b"\r", 1)
                    command = line.replace(b"\n", b"").decode(errors="replace").strip()
                    if command:
                        self._answer(port, command)
