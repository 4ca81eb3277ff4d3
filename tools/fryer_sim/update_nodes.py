"""The fryer's side of updates on the virtual bus: the controller, the transfer boards and a
fryer-side file sender (see fryer.py for the rest of the fryer).

Configuration keys (in the fryer's configuration dict, all optional, changeable with sim.set):
  controller   {"ack": true, "on_notify": ["153#01", "156#000508"], "once": false}
               ack: answer every UPDATE_NOTIFICATION (0x1A2) with NOTIFICATION_ACK 0x155 [01];
               on_notify: frames sent after it (the controller's reports, on cue); once: only for
               the first notification.
  ft_boards    transfer boards, one dict each (board i answers on 0x201+i, 0x208+i, 0x211+i,
               0x218+i with [F0], a NACK with [F1]):
                 silent   steps without an answer: "start", "size", "record", "crc"
                 nack     {"record": N, "attempts": [1, 2]}: NACK that record on those attempts
                 nack_id  true: NACKs go on the step's shared NACK id (0x220-0x223) instead
               A board also refuses a record that is short of bytes and a CRC that does not match.
               boards[i].files holds each file completed with FT_COMPLETE, .progress the FT_PROGRESS
               values, .frames every transfer frame it saw ("ID#HEX").

FileSender (sim.sender): the fryer sends a gateway file to the gateway, driven by the gateway's
FT_SIZE_ACK / FT_RECORD_ACK / FT_CRC_ACK answers; see FileSender.start.
"""
import threading

from vcan import fmt, pack, parse, unpack

STEP_IDS = {"start": 0x201, "size": 0x208, "record": 0x211, "crc": 0x218}
NACK_IDS = {"start": 0x220, "size": 0x221, "record": 0x222, "crc": 0x223}
ACK, NACK = 0xF0, 0xF1


def _crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC_TABLE = _crc_table()


def crc16(data, crc=0xFFFF):
    """CRC-16/MODBUS, continued from crc."""
    table = _CRC_TABLE
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    return crc


class Board:
    def __init__(self, index):
        self.index = index
        self.files = []
        self.progress = []
        self.frames = []
        self._reset()

    def _reset(self):
        self.size = None
        self.records = {}
        self.prefix_crc = {0: 0xFFFF}    # CRC of records 1..n, kept as they are accepted
        self.attempts = {}
        self.current = None

    def on_frame(self, hub, cfg, can_id, data, dlc):
        self.frames.append(fmt(pack(can_id, data)))
        if can_id == 0x200 and data[0] & 0xF0 == 0xF0:
            self._reset()
            self._answer(hub, cfg, "start", True)
        elif can_id == 0x207:
            self.size = int.from_bytes(data[2:6], "little")
            self._answer(hub, cfg, "size", True)
        elif can_id == 0x20E:
            number = int.from_bytes(data[0:2], "little")
            self.attempts[number] = self.attempts.get(number, 0) + 1
            self.current = [number, data[2], bytearray()]
        elif can_id == 0x20F and self.current:
            self.current[2] += data
        elif can_id == 0x210:
            number = int.from_bytes(data[0:2], "little")
            ok = bool(self.current) and self.current[0] == number and len(self.current[2]) == self.current[1]
            rule = cfg.get("nack") or {}
            if rule.get("record") == number and self.attempts.get(number) in rule.get("attempts", []):
                ok = False
            if ok:
                self.records[number] = bytes(self.current[2])
                if number - 1 in self.prefix_crc:
                    self.prefix_crc[number] = crc16(self.records[number], self.prefix_crc[number - 1])
            self._answer(hub, cfg, "record", ok)
        elif can_id == 0x217:
            whole = self.prefix_crc.get(len(self.records))
            if whole is None:
                whole = crc16(b"".join(self.records[n] for n in sorted(self.records)))
            self._answer(hub, cfg, "crc", int.from_bytes(data[0:2], "little") == whole)
        elif can_id == 0x21E:
            self.files.append(b"".join(self.records[n] for n in sorted(self.records)))
        elif can_id == 0x21F:
            self.progress.append(data[0])

    def _answer(self, hub, cfg, step, ok):
        if step in cfg.get("silent", []):
            return
        can_id = NACK_IDS[step] if not ok and cfg.get("nack_id") else STEP_IDS[step] + self.index
        hub.send(pack(can_id, [ACK if ok else NACK]))


class FileSender:
    """The fryer sending a file to the gateway (FT_FILE_SIZE, records, FT_FILE_CRC, FT_COMPLETE)."""

    def __init__(self, hub):
        self.hub = hub
        self.active = False
        self.done = threading.Event()
        self.acks = []

    def start(self, data, file_type=8, announce=False, short_record=None, bad_crc=0, complete_early=False,
              stop_after=None, size=None, records=None, max_repeats=5):
        """Sends data: announce puts FT_START [F0, C0|type] first; short_record N leaves the last
        data frame out of record N's first sending; bad_crc K sends K wrong CRCs before the right
        one; complete_early sends FT_COMPLETE before the CRC; stop_after N stops after record N was
        acknowledged; size and records override the announced values. done is set when the
        exchange is over (self.outcome: "stored", "refused", "stopped", "gave_up")."""
        self.data = bytes(data)
        self.type = file_type
        self.short_record = short_record
        self.bad_crc = bad_crc
        self.complete_early = complete_early
        self.stop_after = stop_after
        self.max_repeats = max_repeats
        self.size = len(self.data) if size is None else size
        self.records = (len(self.data) + 127) // 128 if records is None else records
        self.sent_records = []
        self.repeats = 0
        self.acks = []
        self.outcome = None
        self.done.clear()
        self.hub.call_soon(self._begin, announce)

    def _begin(self, announce):
        self.active = True
        self.number = 1
        if announce:
            self.hub.send(pack(0x200, [0xF0, 0xC0 | self.type]))
        self.hub.send(pack(0x207, self.records.to_bytes(2, "little") + self.size.to_bytes(4, "little")))

    def _finish(self, outcome):
        self.active = False
        self.outcome = outcome
        self.done.set()

    def _send_record(self):
        n = self.number
        chunk = self.data[(n - 1) * 128:n * 128]
        pieces = [chunk[i:i + 8] for i in range(0, len(chunk), 8)]
        self.hub.send(pack(0x20E, n.to_bytes(2, "little") + bytes([len(chunk), len(pieces)])))
        if self.short_record == n and n not in self.sent_records:
            pieces = pieces[:-1]
        for piece in pieces:
            self.hub.send(pack(0x20F, piece))
        self.hub.send(pack(0x210, n.to_bytes(2, "little")))
        self.sent_records.append(n)

    def _send_crc(self):
        crc = crc16(self.data)
        if self.bad_crc > 0:
            self.bad_crc -= 1
            crc ^= 0x5A5A
        self.hub.send(pack(0x217, crc.to_bytes(2, "little")))

    def on_frame(self, can_id, data):
        if not self.active or can_id not in (0x401, 0x402, 0x403):
            return
        self.acks.append(fmt(pack(can_id, data)))
        ok = data[0] == ACK
        if can_id == 0x401:
            if not ok:
                return self._finish("refused")
            self._send_record()
        elif can_id == 0x402:
            if not ok:
                self.repeats += 1
                if self.repeats > self.max_repeats:
                    return self._finish("gave_up")
                return self._send_record()
            if self.stop_after == self.number:
                return self._finish("stopped")
            self.number += 1
            if (self.number - 1) * 128 < len(self.data):
                return self._send_record()
            if self.complete_early:
                self.hub.send(pack(0x21E, [1]))
            self._send_crc()
        elif can_id == 0x403:
            if not ok:
                self.repeats += 1
                if self.repeats > self.max_repeats:
                    return self._finish("gave_up")
                return self._send_crc()
            self.hub.send(pack(0x21E, [1]))
            self._finish("stored")


class UpdateNodes:
    """Controller, transfer boards and file sender; on_frame sees every frame the gateway writes."""

    def __init__(self, hub, cfg):
        self.hub = hub
        self.cfg = cfg
        self.boards = []
        self.notifications = []
        self.sender = FileSender(hub)

    def on_frame(self, raw, client):
        can_id, dlc, data = unpack(raw)
        data = data.ljust(8, b"\0")
        if can_id == 0x1A2:
            self._notified(data)
        elif 0x200 <= can_id <= 0x21F:
            boards = self.cfg.get("ft_boards") or []
            while len(self.boards) < len(boards):
                self.boards.append(Board(len(self.boards)))
            for board, board_cfg in zip(self.boards, boards):
                board.on_frame(self.hub, board_cfg, can_id, data[:dlc], dlc)
        self.sender.on_frame(can_id, data[:max(dlc, 1)])

    def _notified(self, data):
        self.notifications.append(data[:2].hex().upper())
        ctl = self.cfg.get("controller") or {}
        if not ctl.get("ack") or (ctl.get("once") and len(self.notifications) > 1):
            return
        self.hub.send(pack(0x155, [1]))
        for text in ctl.get("on_notify", []):
            self.hub.send(parse(text))
