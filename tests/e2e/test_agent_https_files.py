#!/usr/bin/python3
"""The agent's HTTPS layer through the real libcurl transport against the fake HTTPS service: the
HTTP status and the announced length of a download (with a length, without one, an error page),
the file sink with the job's 10-ms pacing, and a PUT whose body comes from a file."""
import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from jobs_support import FILES_BASE, JobsMixin  # noqa: E402

PROBE = os.path.join(gwtest.BUILD_DIR, "tools", "http_probe", "http_probe")


class HttpsFilesTest(JobsMixin, CloudMixin, AgentTest):
    def probe(self, *args):
        r = subprocess.run([PROBE] + list(args), capture_output=True, text=True, timeout=120)
        lines = [l for l in r.stdout.splitlines() if l.startswith('{"mode"')]
        self.assertEqual(len(lines), 1, r.stdout + r.stderr)
        return r.returncode, json.loads(lines[0])

    def test_status_length_pacing_and_put(self):
        self.cloud_extra = {"put": '{"ok":true}'}
        self.setup_cloud(subscriber=False, **self.cloud_extra)
        self.served = {}
        data = os.urandom(300000)
        self.serve_file("a.bin", data)
        self.serve_file("b.bin", data, length=False)
        self.serve_file("gone.bin", None, status=404, page="<html>no such file</html>")
        target = os.path.join(self.dir, "got.bin")

        rc, got = self.probe("get", FILES_BASE + "a.bin", target)
        self.assertEqual((rc, got["code"], got["status"], got["length"], got["bytes"]), (0, 0, 200, len(data), len(data)))
        self.assertEqual(self.read_bytes(target), data)
        rc, got = self.probe("get", FILES_BASE + "b.bin", target)
        self.assertEqual((rc, got["status"], got["length"], got["bytes"]), (0, 200, -1, len(data)))
        rc, got = self.probe("get", FILES_BASE + "gone.bin", target)
        self.assertEqual((rc, got["status"], got["length"]), (0, 404, len("<html>no such file</html>")))
        self.assertEqual(self.read_bytes(target), b"<html>no such file</html>")

        rc, got = self.probe("job-get", FILES_BASE + "a.bin", target)
        self.assertEqual((rc, got["length"], got["bytes"]), (0, len(data), len(data)))
        self.assertGreaterEqual(got["seconds"], got["pieces"] * 0.010)
        rc, got = self.probe("md5", target)
        self.assertEqual(got["text"], hashlib.md5(data).hexdigest())
        self.assertGreaterEqual(got["seconds"], 1.0)

        upload = os.path.join(self.dir, "up.bin")
        with open(upload, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 7))
        rc, got = self.probe("put", "https://api.bench.test/upload/S1_log.tar.gz?X-Amz-Signature=S", upload)
        self.assertEqual((rc, got["status"], got["bytes"]), (0, 200, os.path.getsize(upload)))
        put = [r for r in self.cloud_requests.lines() if r["method"] == "PUT"]
        self.assertEqual(len(put), 1)
        self.assertEqual(put[0]["path"], "/upload/S1_log.tar.gz")
        self.assertEqual(put[0]["body_sha256"], hashlib.sha256(self.read_bytes(upload)).hexdigest())
        self.assertEqual(put[0]["headers"]["Content-Length"], str(os.path.getsize(upload)))


if __name__ == "__main__":
    gwtest.main()
