#!/usr/bin/python3
"""Fryer simulator: the hub of the virtual CAN bus plus a scriptable fryer (see fryer.py).

  fryer_sim.py [--bus PATH] [--config FILE.json] [--record FILE.jsonl] [--stats FILE.json]
               [--script FILE] [--flood RATE --duration SEC [--flood-delay SEC]] [--muted]
               [--scene NAME ... [--scene-ui N]] [--scenes]

--bus      the bus socket (default /run/vcan/can0); "READY <path>" on stdout once it listens.
--config   the fryer (JSON object, keys of fryer.py).
--record   every frame a client writes, one JSON object per line, flushed: "t" seconds since the
           start, "mono" CLOCK_MONOTONIC, "client" number, "text" ID#HEX, "raw", "id", "dlc", "data".
--stats    written at exit (SIGTERM/SIGINT or the end of a flood): frames sent by the fryer,
           delivered to and dropped by the clients, frames the clients wrote.
--script   lines "+SECONDS FRAME" (FRAME as ID#HEX, ID#HEX/DLC or @HEX), played once the first
           client has connected; each delay counts from the previous line. Lines starting with '#'
           are comments.
--scene    plays a named scene (scenes.py) once the first client has connected; repeated, the
           scenes play one after the other. --scene-ui: the UI they play on (default 1).
--scenes   lists the scenes and exits.
--flood    sends the fryer traffic mix at RATE frames/s for SEC seconds, starting --flood-delay
           seconds (default 0) after the first client connected; then writes the stats and exits.
Usable as a library as well: gwtest.py runs FryerSim in the test process.
"""
import argparse
import json
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vcan import Hub, parse          # noqa: E402
from fryer import Fryer, configure, flood_mix  # noqa: E402
from update_nodes import UpdateNodes  # noqa: E402
import scenes                        # noqa: E402


class FryerSim:
    def __init__(self, bus="/run/vcan/can0", config=None, record=None):
        self.cfg = configure(config)
        self.hub = Hub(bus, record=record)
        self.fryer = Fryer(self.hub, self.cfg)
        self.update = UpdateNodes(self.hub, self.cfg)   # controller, transfer boards, file sender
        self.sender = self.update.sender
        self.hub.on_frame = self._on_frame
        self.thread = threading.Thread(target=self.hub.run, name="vcan-hub", daemon=True)
        self.flood_done = threading.Event()
        self.flood_result = None

    def start(self):
        self.thread.start()
        return self

    def _on_frame(self, raw, client):
        self.fryer.on_frame(raw, client)
        self.update.on_frame(raw, client)

    def close(self):
        self.hub.stop()
        self.thread.join(5)

    # ---- calls from any thread
    def send(self, *frames, gap=0.0):
        """Put frames (ID#HEX texts or packed bytes) on the bus, gap seconds apart; sent also
        while the fryer is muted (the test speaks, not the fryer)."""
        for i, f in enumerate(frames):
            raw = parse(f) if isinstance(f, str) else f
            self.hub.call_later(gap * i, self.hub.send, raw)

    def play_scene(self, name, ui=1, say=None):
        """Play a named scene (scenes.py) on a UI, like send(); say(text) gets its notes as they
        play. Returns the scene's length in seconds."""
        at = 0.0
        for delay, what, note in scenes.steps(name, ui, self.cfg):
            at += delay
            self.hub.call_later(at, self._scene_step, what, note, say)
        return at

    def _scene_step(self, what, note, say):
        if callable(what):
            what(self)
        else:
            self.hub.send(parse(what))
        if note and say:
            say(note)

    def set(self, **values):
        """Change configuration keys at run time, e.g. set(muted=True) or set(fib_ignore=2)."""
        self.hub.call_soon(self.cfg.update, values)

    def wait_clients(self, count=1, timeout=10):
        end = time.monotonic() + timeout
        with self.hub.cond:
            while len(self.hub.clients) < count:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.hub.cond.wait(left)
        return True

    def records(self, start=0):
        with self.hub.cond:
            return list(self.hub.records[start:])

    def wait_record(self, pred, timeout, start=0):
        """The first record at index >= start for which pred(record) holds, or None after timeout.
        Returns (index, record)."""
        end = time.monotonic() + timeout
        i = start
        with self.hub.cond:
            while True:
                while i < len(self.hub.records):
                    if pred(self.hub.records[i]):
                        return i, self.hub.records[i]
                    i += 1
                left = end - time.monotonic()
                if left <= 0:
                    return None, None
                self.hub.cond.wait(left)

    def stats(self):
        box = []
        done = threading.Event()
        self.hub.call_soon(lambda: (box.append(self.hub.stats()), done.set()))
        done.wait(5)
        return box[0] if box else None

    def flood(self, rate, duration, uis=None):
        """Start the traffic mix at rate frames/s for duration s; flood_done is set at the end with
        flood_result = {"sent": n, "delivered": n, "dropped": n} for this flood alone."""
        uis = uis or len(self.cfg["uis"])
        self.flood_done.clear()
        self.hub.call_soon(self._flood_start, rate, duration, uis)

    def _flood_start(self, rate, duration, uis):
        before = self.hub.stats()
        t0 = time.monotonic()
        state = {"step": 0}

        def tick():
            now = time.monotonic()
            due = int(min(now - t0, duration) * rate)
            while state["step"] < due:
                self.hub.send(flood_mix(uis, state["step"]))
                state["step"] += 1
            if now - t0 < duration:
                self.hub.call_later(0.005, tick)
                return
            after = self.hub.stats()
            self.flood_result = {k: after[k] - before[k] for k in ("sent", "delivered", "dropped")}
            self.flood_result["seconds"] = round(now - t0, 3)
            self.flood_done.set()
        tick()


def _play_script(sim, path):
    delay = 0.0
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 2 or parts[0].startswith("#"):
                continue
            delay += float(parts[0].lstrip("+"))
            sim.hub.call_later(delay, sim.hub.send, parse(parts[1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bus", default="/run/vcan/can0")
    ap.add_argument("--config")
    ap.add_argument("--record")
    ap.add_argument("--stats")
    ap.add_argument("--script")
    ap.add_argument("--flood", type=float)
    ap.add_argument("--duration", type=float, default=30)
    ap.add_argument("--flood-delay", type=float, default=0)
    ap.add_argument("--muted", action="store_true")
    ap.add_argument("--scene", action="append", default=[], choices=sorted(scenes.SCENES))
    ap.add_argument("--scene-ui", type=int, default=1)
    ap.add_argument("--scenes", action="store_true")
    a = ap.parse_args()
    if a.scenes:
        for name in sorted(scenes.SCENES):
            print("%-16s %s" % (name, scenes.SCENES[name][0]))
        return
    config = json.load(open(a.config)) if a.config else {}
    if a.muted:
        config["muted"] = True
    sim = FryerSim(a.bus, config, a.record).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY", a.bus, flush=True)
    if a.script or a.flood or a.scene:
        while not stop.is_set() and not sim.wait_clients(1, 0.2):
            pass
        if a.script:
            _play_script(sim, a.script)
        for name in a.scene:
            print("SCENE", name, flush=True)
            if stop.wait(sim.play_scene(name, a.scene_ui, lambda note: print("  " + note, flush=True)) + 1):
                break
        if a.flood and not stop.wait(a.flood_delay):
            sim.flood(a.flood, a.duration)
            while not stop.is_set() and not sim.flood_done.wait(0.2):
                pass
            print("FLOOD", json.dumps(sim.flood_result), flush=True)
            stop.set()
    stop.wait()
    result = sim.stats()
    if sim.flood_result:
        result["flood"] = sim.flood_result
    if a.stats:
        with open(a.stats, "w") as f:
            json.dump(result, f, indent=1)
    sim.close()


if __name__ == "__main__":
    main()
