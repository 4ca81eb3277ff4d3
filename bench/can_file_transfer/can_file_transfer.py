#!/usr/bin/python3
"""can_file_transfer.py [--bytes N] - runs INSIDE the sandbox (see run.sh).

Sends N bytes (default 1 MiB) to two transfer boards of the fryer simulator with ft_driver, then
receives N bytes from the simulator's fryer-side sender. Prints bytes/s each way beside the
bound of a real bus: 500 kbit/s carry about 4,000 frames/s, and a record of 128 bytes takes about
21 frames (start, 16 data, end, progress, the boards' answers), so about 24,000 bytes/s."""
import argparse
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
from gwtest import Environment  # noqa: E402
from update_support import UpdateMixin  # noqa: E402

LINE_FRAMES_PER_S = 4000


class Bench(UpdateMixin, Environment):
    pass


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def report(direction, size, seconds, frames, records, cpu):
    per_record = frames / records
    bound = LINE_FRAMES_PER_S / per_record * 128
    print("%-28s %9d bytes in %7.2f s: %9.0f bytes/s; %6d frames, %.1f per record; line-rate bound "
          "about %.0f bytes/s (%d frames/s); ft_driver CPU %.2f s"
          % (direction, size, seconds, size / seconds, frames, per_record, bound, LINE_FRAMES_PER_S, cpu), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bytes", type=int, default=1 << 20)
    a = ap.parse_args()
    data = os.urandom(a.bytes)
    records = (len(data) + 127) // 128
    env = Bench()
    env.prepare("bench_can_file_transfer")
    try:
        sim = env.start_sim({"muted": True, "ft_boards": [{}, {}]})
        path = os.path.join(env.dir, "file.bin")
        with open(path, "wb") as f:
            f.write(data)

        cpu0 = child_cpu()
        t0 = time.monotonic()
        driver = env.run_driver("send", path, "1", name="send")
        result = driver.result(3600)
        seconds = time.monotonic() - t0
        if result != 0 or any(b.records.get(records) is None for b in sim.update.boards):
            sys.exit("send failed: result %d" % result)
        # every frame on the bus: the gateway's and the two boards' answers
        frames = len(sim.records()) + 2 * (records + 3)
        report("gateway to two boards", len(data), seconds, frames, records, child_cpu() - cpu0)

        mark = len(sim.records())
        cpu0 = child_cpu()
        t0 = time.monotonic()
        driver = env.run_driver("receive", "8", name="receive")
        driver.wait_log(r"the socket is ours", 10)
        sim.sender.start(data, 8)
        result = driver.result(3600)
        seconds = time.monotonic() - t0
        with open("/mnt/tz7700.tar.gz", "rb") as f:
            if result != 1 or f.read() != data:
                sys.exit("receive failed: result %d" % result)
        frames = len(sim.records(mark)) + records * 19 + 3      # the sender's frames: start, 16 data, end
        report("fryer to gateway", len(data), seconds, frames, records, child_cpu() - cpu0)
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
