#!/usr/bin/python3
"""Figures of the job download (run by run.sh inside the sandbox), against the fake HTTPS service:
  1. the agent's job download of an N MiB file (curl_file_download with the job's pacing: 10 ms
     after each piece written) and curl's download of the same file, alternately, R times each;
  2. the bound the pause alone sets: the mean piece size over 10 ms;
  3. the MD5 check of the file (the md5sum tool, then 1 s after each line read).
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["GW_SOURCE_DIR"], "tools", "e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from jobs_support import JobsMixin  # noqa: E402

PROBE = os.path.join(gwtest.BUILD_DIR, "tools", "http_probe", "http_probe")
MIB = 1024 * 1024


class Bench(JobsMixin, CloudMixin, AgentTest):
    def runTest(self):
        pass


def probe(*args):
    r = subprocess.run([PROBE] + list(args), capture_output=True, text=True, timeout=900)
    lines = [l for l in r.stdout.splitlines() if l.startswith('{"mode"')]
    if r.returncode != 0 or len(lines) != 1:
        raise SystemExit("http_probe %s failed:\n%s%s" % (" ".join(args), r.stdout[-2000:], r.stderr[-2000:]))
    return json.loads(lines[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    b = Bench()
    b.prepare("job_download")
    try:
        b.setup_cloud(subscriber=False)
        b.served = {}
        data = os.urandom(a.mib * MIB)
        url = b.serve_file("big.bin", data)
        target = os.path.join(b.dir, "got.bin")
        agent, curl, pieces, largest = [], [], [], 0
        for _ in range(a.runs):
            got = probe("job-get", url, target)
            if got["bytes"] != len(data) or hashlib.md5(open(target, "rb").read()).digest() != hashlib.md5(data).digest():
                raise SystemExit("the job download did not bring the file")
            agent.append(got["seconds"])
            pieces.append(got["pieces"])
            largest = max(largest, got["largest"])
            t0 = time.monotonic()
            subprocess.run(["curl", "-s", "-S", "-f", "-o", target, url], check=True, timeout=900)
            curl.append(time.monotonic() - t0)
        size = len(data) / MIB
        rate = [size / s for s in agent]
        curl_rate = [size / s for s in curl]
        mean_piece = len(data) / statistics.mean(pieces)
        bound = mean_piece / 0.010 / MIB
        check = [probe("md5", target)["seconds"] for _ in range(a.runs)]
        print("job download of %d MiB, %d runs: median %.2f MiB/s (%.1f s; min %.2f, max %.2f MiB/s)"
              % (a.mib, a.runs, statistics.median(rate), statistics.median(agent), min(rate), max(rate)), flush=True)
        print("curl, same file, same run: median %.1f MiB/s (%.2f s; min %.1f, max %.1f MiB/s); the job download "
              "takes %.0fx as long" % (statistics.median(curl_rate), statistics.median(curl), min(curl_rate),
                                       max(curl_rate), statistics.median(agent) / statistics.median(curl)), flush=True)
        print("pieces: %.0f per download, mean %.0f bytes, largest %d bytes; the 10-ms pause alone allows "
              "%.2f MiB/s (mean piece / 10 ms), %.0f%% of it reached"
              % (statistics.mean(pieces), mean_piece, largest, bound, 100 * statistics.median(rate) / bound), flush=True)
        print("MD5 check of %d MiB (md5sum, then 1 s per line read): median %.3f s (min %.3f, max %.3f)"
              % (a.mib, statistics.median(check), min(check), max(check)), flush=True)
    finally:
        b.cleanup()


if __name__ == "__main__":
    main()
