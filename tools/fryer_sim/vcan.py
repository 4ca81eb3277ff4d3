"""The virtual CAN bus: frame layout and the hub.

Every packet on the bus is one classic Linux can_frame of 16 bytes in the host's layout:
u32 identifier, u8 length, 3 pad bytes, 8 data bytes (bytes past the length zero). The hub owns
the Unix SOCK_SEQPACKET socket at /run/vcan/<interface>; it delivers each frame a client writes to
every other client, never back to its sender, and to its own local node (the fryer). Delivery is
non-blocking: a frame that does not fit into a client's socket buffer (EAGAIN) is counted as
dropped for that client, never waited for.
"""
import errno
import heapq
import itertools
import json
import os
import select
import socket
import struct
import threading
import time

FRAME = struct.Struct("=IB3x8s")
FRAME_SIZE = FRAME.size  # 16


def pack(can_id, data=b"", dlc=None):
    """One can_frame; dlc overrides the length byte (bad-frame tests), data is cut to 8 bytes."""
    data = bytes(data)
    return FRAME.pack(can_id, len(data) if dlc is None else dlc, data[:8].ljust(8, b"\0"))


def unpack(raw):
    """(identifier, length byte, data[:min(length, 8)]) of a 16-byte packet."""
    can_id, dlc, data = FRAME.unpack(raw)
    return can_id, dlc, data[:min(dlc, 8)]


def parse(text):
    """'ID#HEX' (cansend style), 'ID#HEX/DLC' (forced length byte) or '@HEX' (raw packet bytes)."""
    if text.startswith("@"):
        return bytes.fromhex(text[1:])
    ident, _, rest = text.partition("#")
    data, _, dlc = rest.partition("/")
    return pack(int(ident, 16), bytes.fromhex(data), int(dlc) if dlc else None)


def fmt(raw):
    """'ID#HEX' of a packet, ID as %03X; ' dlc=N' for a length above 8, ' size=N' for a packet that
    is not 16 bytes and ' junk' when a pad byte or a byte past the length is not zero."""
    if len(raw) != FRAME_SIZE:
        return "@%s size=%d" % (raw.hex().upper(), len(raw))
    can_id, dlc, data = unpack(raw)
    text = "%03X#%s" % (can_id, data.hex().upper())
    if dlc > 8:
        text += " dlc=%d" % dlc
    if any(raw[5:8]) or any(raw[8 + len(data):]):
        text += " junk"
    return text


class Client:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.delivered = 0    # frames put into its socket
        self.dropped = 0      # frames refused with EAGAIN (its receive buffer was full)
        self.written = 0      # frames it wrote to the bus
        self.bad = 0          # packets it wrote that were not 16 bytes


class Hub:
    """Hub of one virtual bus, run by one thread (run()). Other threads talk to it through
    call_soon()/call_later(), which wake the loop. on_frame(raw, client) is called on the hub
    thread for every frame a client writes; send(raw) puts a frame of the local node on the bus."""

    def __init__(self, path, on_frame=None, record=None):
        self.path = path
        self.on_frame = on_frame
        self.record_file = open(record, "a", buffering=1) if record else None
        self.records = []                 # frames written by clients: dicts, see _record()
        self.cond = threading.Condition()
        self.clients = {}                 # fd -> Client
        self.closed_clients = []
        self.numbers = itertools.count(1)
        self.timers = []
        self.seq = itertools.count()
        self.pending = []
        self.lock = threading.Lock()
        self.running = True
        self.sent = 0                     # frames of the local node put on the bus
        self.t0 = time.monotonic()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(path)
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.wake_w.setblocking(False)

    # ---- thread-safe entry points
    def call_soon(self, fn, *args):
        with self.lock:
            self.pending.append((fn, args))
        try:
            self.wake_w.send(b"x")
        except BlockingIOError:
            pass

    def call_later(self, delay, fn, *args):
        self.call_soon(self._add_timer, time.monotonic() + delay, fn, args)

    def stop(self):
        self.call_soon(self._stop)

    # ---- hub thread
    def _add_timer(self, due, fn, args):
        heapq.heappush(self.timers, (due, next(self.seq), fn, args))

    def _stop(self):
        self.running = False

    def send(self, raw, source=None):
        """Deliver raw to every client but source (None: the local node, which is not told)."""
        if source is None:
            self.sent += 1
        for client in list(self.clients.values()):
            if client is source:
                continue
            try:
                client.sock.send(raw, socket.MSG_DONTWAIT)
                client.delivered += 1
            except BlockingIOError:
                client.dropped += 1
            except OSError:
                self._close(client)

    def _close(self, client):
        if self.clients.pop(client.sock.fileno(), None) is not None:
            self.closed_clients.append(client)
            client.sock.close()
            with self.cond:
                self.cond.notify_all()

    def _record(self, client, raw):
        rec = {"t": round(time.monotonic() - self.t0, 6), "mono": time.monotonic(), "client": client.number,
               "text": fmt(raw), "raw": raw.hex()}
        if len(raw) == FRAME_SIZE:
            can_id, dlc, data = unpack(raw)
            rec.update(id=can_id, dlc=dlc, data=data.hex())
        with self.cond:
            self.records.append(rec)
            self.cond.notify_all()
        if self.record_file:
            self.record_file.write(json.dumps(rec) + "\n")

    def _read(self, client):
        while True:
            try:
                raw = client.sock.recv(256, socket.MSG_DONTWAIT)
            except BlockingIOError:
                return
            except OSError:
                self._close(client)
                return
            if not raw:                      # end of stream
                self._close(client)
                return
            self._record(client, raw)
            if len(raw) != FRAME_SIZE:
                client.bad += 1
                continue
            client.written += 1
            self.send(raw, client)
            if self.on_frame:
                self.on_frame(raw, client)

    def run(self):
        poller = select.poll()
        poller.register(self.listener, select.POLLIN)
        poller.register(self.wake_r, select.POLLIN)
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0, (self.timers[0][0] - time.monotonic()) * 1000)
            for fd, ev in poller.poll(timeout):
                if fd == self.listener.fileno():
                    try:
                        sock, _ = self.listener.accept()
                    except BlockingIOError:
                        continue
                    sock.setblocking(False)
                    self.clients[sock.fileno()] = Client(sock, next(self.numbers))
                    poller.register(sock, select.POLLIN)
                    with self.cond:
                        self.cond.notify_all()
                elif fd == self.wake_r.fileno():
                    try:
                        while self.wake_r.recv(4096):
                            pass
                    except BlockingIOError:
                        pass
                elif fd in self.clients:
                    client = self.clients[fd]
                    if ev & select.POLLIN:
                        self._read(client)
                    if ev & (select.POLLHUP | select.POLLERR) and fd in self.clients:
                        self._close(client)
                    if fd not in self.clients:
                        try:
                            poller.unregister(fd)
                        except KeyError:
                            pass
            with self.lock:
                work, self.pending = self.pending, []
            for fn, args in work:
                fn(*args)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, fn, args = heapq.heappop(self.timers)
                fn(*args)
        for client in list(self.clients.values()):
            self._close(client)
        self.listener.close()
        self.wake_r.close()
        self.wake_w.close()
        if self.record_file:
            self.record_file.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def stats(self):
        everyone = list(self.clients.values()) + self.closed_clients
        return {"sent": self.sent,
                "delivered": sum(c.delivered for c in everyone),
                "dropped": sum(c.dropped for c in everyone),
                "client_frames": sum(c.written for c in everyone),
                "bad_packets": sum(c.bad for c in everyone),
                "clients": [{"client": c.number, "delivered": c.delivered, "dropped": c.dropped,
                             "written": c.written, "open": c in self.clients.values()}
                            for c in sorted(everyone, key=lambda c: c.number)]}
