"""A scriptable fryer on the virtual CAN bus: it answers canbridge's start-up and periodic requests.

Configuration (a dict, e.g. from a JSON file; every key optional, DEFAULT shows the defaults):
  uis          one entry per user-interface board, UI 1 first:
                 vat        "full" or "split"
                 menu       menu item names (none: the UI answers with the count 0)
                 uib, vib, sib_first, sib_second, bib   [major, minor, build] or null (no answer).
                            A full-vat UI has no first SIB; a BIB that answers makes the UI's version
                            set incomplete for the gateway, so it is null by default.
                 fresh_oil, waste_oil, energy, extra, ato_first, ato_second   UI_CONFIG contents
                 tpm        [[state, tpm, oil], [state, tpm, oil]] of the first and second vat
                 run_time   [first vat runTime1, runTime2, second vat runTime1, runTime2]
  fib          FIB version [major, minor, build] or null (never answers 0x02A)
  fib_ignore   how many 0x02A requests go unanswered before the first answer
  iob          IOB version or null; oqs_settings: the 8 bytes of 0x14F or null
  muted        true: answers nothing, sends nothing on its own (the fryer is switched off)
  rules        extra answers: {"id": "0x1F0", "prefix": "01", "reply": ["1F1#0100..."],
               "replace": false, "once": false}; prefix is hex matched against the data,
               replace drops the built-in answer.
  periodic     [{"every": 1.0, "frames": ["022#00..."]}], sent while not muted.

Answers (identifiers as the gateway sends them, data[0] is a UI bit unless said):
  0x18A [bit]            -> 0x18B [bit, item count]
  0x18C [bit, item]      -> 12 x 0x18D [bit, item, chunk 0..11, five name bytes] (zero padded)
  0x127 [bit, board]     -> 0x128 [UI number, board, major, 0, minor, 0, build, 0]; boards 1 UIB,
                            2 VIB, 4 first SIB (split UIs only), 8 second SIB, 16 BIB
  0x02A [0, 0, 0, 1]     -> 0x00E [0, 0, major, 0, minor, 0, build, 0]
  0x042 [UI mask]        -> 0x001 + UI - 1 for every UI of the mask: [vat bit 0 (1 split) | ATO
                            first << 2 | ATO second << 4, fresh oil, waste oil, energy, extra]
  0x15F [bit, side, ...] -> 0x14F with oqs_settings
  0x602 []               -> 0x601 [0, 0, major, 0, minor, 0, build, 0]
  0x177 [mask]           -> 0x178 + UI - 1 [state1, tpm1 hi, lo, state2, tpm2 hi, lo, oil1, oil2]
  0x17E [mask]           -> 0x180 + UI - 1 four big-endian u16: second vat rt1, rt2, first vat rt1, rt2
  anything else (0x175 gateway info, 0x039, 0x061, 0x14F, 0x1F0, 0x542, ...) is only recorded.
"""
import copy
import math

from vcan import pack, parse, unpack

DEFAULT_UI = {
    "vat": "full", "menu": ["FRIES", "NUGGETS"],
    "uib": [12, 3, 45], "vib": [2, 1, 7], "sib_first": [3, 0, 11], "sib_second": [3, 0, 12], "bib": None,
    "fresh_oil": 1, "waste_oil": 2, "energy": 1, "extra": 1, "ato_first": 1, "ato_second": 2,
    "tpm": [[1, 150, 0], [1, 160, 1]], "run_time": [100, 200, 300, 400],
}
DEFAULT = {"uis": [DEFAULT_UI], "fib": [2, 5, 9], "fib_ignore": 0, "iob": [1, 2, 3],
           "oqs_settings": [1, 2, 3, 40, 30, 5, 0, 7], "muted": False, "rules": [], "periodic": []}


def configure(overrides=None):
    """DEFAULT with overrides applied; each UI entry is completed from DEFAULT_UI."""
    cfg = copy.deepcopy(DEFAULT)
    cfg.update(copy.deepcopy(overrides or {}))
    cfg["uis"] = [dict(copy.deepcopy(DEFAULT_UI), **ui) for ui in cfg["uis"]]
    return cfg


def _version(v):
    return bytes([v[0] & 255, 0, v[1] & 255, 0, v[2] & 255, 0])


def _ui_numbers(mask, count):
    return [n for n in range(1, count + 1) if mask & (1 << (n - 1))]


class Fryer:
    def __init__(self, hub, cfg):
        self.hub = hub
        self.cfg = cfg
        self.requests = 0
        for p in cfg["periodic"]:
            hub.call_later(p["every"], self._periodic, p)

    # ---- sending (hub thread)
    def send(self, raw):
        if not self.cfg["muted"]:
            self.hub.send(raw)

    def _periodic(self, p):
        for text in p["frames"]:
            self.send(parse(text))
        self.hub.call_later(p["every"], self._periodic, p)

    # ---- answering
    def on_frame(self, raw, client):
        self.requests += 1
        if self.cfg["muted"]:
            return
        can_id, dlc, data = unpack(raw)
        data = data.ljust(8, b"\0")
        builtin = True
        for rule in list(self.cfg["rules"]):
            if int(str(rule["id"]), 0) == can_id and data.hex().upper().startswith(rule.get("prefix", "").upper()):
                for text in rule.get("reply", []):
                    self.send(parse(text))
                builtin = builtin and not rule.get("replace")
                if rule.get("once"):
                    self.cfg["rules"].remove(rule)
        if builtin:
            handler = self.HANDLERS.get(can_id)
            if handler:
                handler(self, data)

    def _ui(self, bit):
        uis = self.cfg["uis"]
        for n in range(1, len(uis) + 1):
            if bit == 1 << (n - 1):
                return n, uis[n - 1]
        return None, None

    def menu_info(self, d):
        n, ui = self._ui(d[0])
        if ui:
            self.send(pack(0x18B, [d[0], len(ui["menu"])]))

    def menu_details(self, d):
        n, ui = self._ui(d[0])
        if not ui or d[1] >= len(ui["menu"]):
            return
        name = ui["menu"][d[1]].encode("latin-1")[:60].ljust(60, b"\0")
        for chunk in range(12):
            self.send(pack(0x18D, bytes([d[0], d[1], chunk]) + name[5 * chunk:5 * chunk + 5]))

    BOARDS = {1: "uib", 2: "vib", 4: "sib_first", 8: "sib_second", 16: "bib"}

    def sw_version(self, d):
        n, ui = self._ui(d[0])
        key = self.BOARDS.get(d[1])
        if not ui or not key or not ui.get(key) or (key == "sib_first" and ui["vat"] != "split"):
            return
        self.send(pack(0x128, bytes([n, d[1]]) + _version(ui[key])))

    def fib_version(self, d):
        if self.cfg["fib_ignore"] > 0:
            self.cfg["fib_ignore"] -= 1
        elif self.cfg["fib"]:
            self.send(pack(0x00E, b"\0\0" + _version(self.cfg["fib"])))

    def system_config(self, d):
        for n in _ui_numbers(d[0], len(self.cfg["uis"])):
            ui = self.cfg["uis"][n - 1]
            b0 = (1 if ui["vat"] == "split" else 0) | (ui["ato_first"] & 3) << 2 | (ui["ato_second"] & 3) << 4
            self.send(pack(n, [b0, ui["fresh_oil"], ui["waste_oil"], ui["energy"], ui["extra"]]))

    def oqs_settings(self, d):
        if self.cfg["oqs_settings"]:
            self.send(pack(0x14F, self.cfg["oqs_settings"]))

    def iob_version(self, d):
        if self.cfg["iob"]:
            self.send(pack(0x601, b"\0\0" + _version(self.cfg["iob"])))

    def tpm_status(self, d):
        for n in _ui_numbers(d[0], len(self.cfg["uis"])):
            (s1, t1, o1), (s2, t2, o2) = self.cfg["uis"][n - 1]["tpm"]
            self.send(pack(0x178 + n - 1, [s1, t1 >> 8 & 255, t1 & 255, s2, t2 >> 8 & 255, t2 & 255, o1 & 255, o2 & 255]))

    def run_time(self, d):
        for n in _ui_numbers(d[0], len(self.cfg["uis"])):
            rt = self.cfg["uis"][n - 1]["run_time"]
            payload = b"".join(((v & 0xFFFF) >> 8).to_bytes(1, "big") + (v & 255).to_bytes(1, "big") for v in rt)
            self.send(pack(0x180 + n - 1, payload))

    HANDLERS = {0x18A: menu_info, 0x18C: menu_details, 0x127: sw_version, 0x02A: fib_version,
                0x042: system_config, 0x15F: oqs_settings, 0x602: iob_version, 0x177: tpm_status,
                0x17E: run_time}


def flood_mix(uis, step):
    """The step-th frame of a realistic fryer traffic mix: the UIs' vat frames with slowly drifting
    temperatures, fryer-wide status frames and some traffic of other nodes the gateway filters out."""
    n = step % 16
    ui = (step // 16) % max(1, uis)
    t = 350 + int(8 * math.sin(step / 4000.0))         # about 350 (x0.5 F) +-8: few frypotStatus events

    def temps(*vals):
        bits = 0
        for k, v in enumerate(vals):
            bits |= (v & 0x1FF) << (9 * k)
        return bits.to_bytes(7, "little")

    frames = [
        lambda: pack(0x00F + ui, temps(t, t + 1, t - 2, t - 1, t + 3, t + 2)),
        lambda: pack(0x015 + ui, ((t & 0x1FF) | (t + 1 & 0x1FF) << 9).to_bytes(3, "little")),
        lambda: pack(0x01B + ui, [0, 3, 0, 3]),
        lambda: pack(0x022, [0, 0x01, 0x00, 0x00, 0, 0, 0, 0]),
        lambda: pack(0x024, [1 << ui, 0, 0, 0, 0]),
        lambda: pack(0x031, [(1 << ui) | 0x40, 1]),
        lambda: pack(0x033 + ui, [0, 0, 0, 0, 0, 0, 5, 5]),
        lambda: pack(0x24D + ui, [0, 0, 0, 0, 0, 0, 42, 0]),
        lambda: pack(0x197, [1 << ui, 1, 10, 12, 11, 0, 13]),
        lambda: pack(0x191, [0]),
        lambda: pack(0x510, [0, 1, 2, 3, 4, 5, 6, 7]),
        lambda: pack(0x1E0, [0, 0, 0, 0]),
        lambda: pack(0x0A0 + ui, [step & 255, 0, 0, 0, 0, 0, 0, 0]),    # other nodes: filtered out
        lambda: pack(0x3F0, [1, 2, 3, 4]),
        lambda: pack(0x700 + ui, [0x05]),
        lambda: pack(0x530, b"CANOLA\0\0"),                          # only accepted from the local queue
    ]
    return frames[n]()
