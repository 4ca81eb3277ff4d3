"""The upload side of the cloud for the agent's end-to-end tests (inside the sandbox only, like gwtest).

    class T(UploadMixin, JobsMixin, CloudMixin, AgentTest):
        def test_x(self):
            self.start_upload_bench()                     # jobs bench, fake UI, journalctl stand-in
            address = self.presign("u1")                  # POST /presign answers with /put/u1?...
            start = self.deliver("u1", upload_document("LOGS"))
            self.wait_final("u1", st("SUCCEEDED", 100, "LOGS"), start)
            put = self.cloud_calls("/put/u1")[0]          # the PUT, its body kept in put["kept"]

The fake HTTPS service (tools/fake_cloud) answers the pre-signed-URL request, keeps the bodies of
the PUTs and batch POSTs and answers them with the status a test sets. The fake UI peer
(tools/fake_ui_peer) answers "retrievefilereq". A journalctl stand-in (tools/e2e/standins/standin.py)
comes first on the agent's PATH: it prints JOURNAL[unit] for "-u unit" and records its arguments.
"""
import io
import json
import os
import re
import shutil
import sys
import tarfile

import gwtest
from agent_support import SERIAL, device_token
from jobs_support import st

sys.path.insert(0, os.path.join(gwtest.SOURCE_DIR, "tools", "fake_ui_peer"))
from fake_ui_peer import FakeUiPeer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standins", "standin.py")
API = "https://api.bench.test"
PRESIGN_PATH = "/presign"
ACCESS_TOKEN = "ACCESS-4711-TOKEN-of-the-upload-job"
SIGNATURE = "X-Amz-Signature=5f0e1d2c3b4a59687766554433221100ffeeddccbbaa"
UPLOAD_ROOT = "/media/service/korvex/upload"
LOG_FOLDER = UPLOAD_ROOT + "/log"
RECIPE_FOLDER = UPLOAD_ROOT + "/recipe"
JOURNAL = {"org.korvex.IoTAgent.service": "-- Journal of the agent --\nJan 01 agent[1]: started\n",
           "org.korvex.IoTProxy.service": "-- Journal of the proxy --\nJan 01 proxy[2]: ready\n"}


def upload_document(log_type, endpoint=API + PRESIGN_PATH):
    return {"apiendpoint": endpoint, "accesstoken": ACCESS_TOKEN, "log_type": log_type}


def presign_body(job_id, media_type, file_format, serial="S123"):
    """The pattern of the pre-signed-URL request's body."""
    return (r'^\{"serialNumber" : "%s","timestamp" : "\d+","jobId" : "%s","mediaType":"%s","fileFormat":"%s"\}$'
            % tuple(re.escape(v) for v in (serial, job_id, media_type, file_format)))


def presigned_address(job_id):
    return "%s/put/%s?X-Amz-Algorithm=AWS4-HMAC-SHA256&%s" % (API, job_id, SIGNATURE)


def tar_members(data):
    """(name, bytes) of every member of a tar.gz, in order."""
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        return [(m.name, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]


class UploadMixin:
    """With JobsMixin, CloudMixin and AgentTest."""

    def start_upload_bench(self, serial="S123", mode=3, answer=True, divisor=60):
        shutil.rmtree(UPLOAD_ROOT, ignore_errors=True)       # the agent makes the folders at start
        self.bin_dir = os.path.join(self.dir, "bin")
        self.standin_dir = os.path.join(self.dir, "standins")
        os.makedirs(self.bin_dir)
        os.makedirs(self.standin_dir)
        os.symlink(STANDIN, os.path.join(self.bin_dir, "journalctl"))
        with open(os.path.join(self.standin_dir, "journalctl.json"), "w") as f:
            json.dump([{"args": ["-u", unit], "stdout": text} for unit, text in JOURNAL.items()], f)
        saved = {k: os.environ.get(k) for k in ("PATH", "GW_STANDIN_DIR")}
        self.addCleanup(self._restore_env, saved)
        os.environ["PATH"] = self.bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        os.environ["GW_STANDIN_DIR"] = self.standin_dir
        self.routes = {}
        self.cloud_extra = {"routes": self.routes}
        self.ui = FakeUiPeer(self, answer_retrieve=answer).start()
        self.addCleanup(self.ui.stop)
        self.serial = serial
        return self.start_jobs_bench(mode=mode, divisor=divisor, serial=serial)

    @staticmethod
    def _restore_env(saved):
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value

    def set_routes(self, **routes):
        """Routes of the fake service by path ("/x": {...}); see tools/fake_cloud/fake_cloud.py."""
        self.routes.update(routes)
        self.set_cloud(files=getattr(self, "served", None), **self.cloud_extra)

    def presign(self, job_id, put_status=200, status=200, reply=None, answer=True):
        """The pre-signed-URL request answers with the job's PUT address (or the reply given; with
        answer False the connection closes without one), and the PUT sink at that address answers
        put_status."""
        address = presigned_address(job_id)
        text = reply if reply is not None else json.dumps({"body": {"presignedUrl": address}})
        self.set_routes(**{PRESIGN_PATH: {"reply": text, "status": status, "answer": answer},
                           "/put/" + job_id: {"keep": True, "status": put_status}})
        return address

    def run_job(self, job_id, log_type, final, type_, **presign):
        """One upload job from its description to its final status (FINAL 100 of type_)."""
        self.presign(job_id, **presign)
        start = self.deliver(job_id, upload_document(log_type), direct=True)
        self.wait_final(job_id, st(final, 100, type_), start)
        return start

    def cloud_calls(self, path=None, method=None, start=0):
        return [r for r in self.cloud_requests.lines()[start:]
                if (path is None or r["path"] == path) and (method is None or r["method"] == method)]

    def kept(self, record):
        with open(record["kept"], "rb") as f:
            return f.read()

    def journal_calls(self):
        try:
            with open(os.path.join(self.standin_dir, "journalctl.calls")) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def upload_secrets(self, *job_ids):
        return [ACCESS_TOKEN, SIGNATURE, device_token(self.serial)] + [presigned_address(j) for j in job_ids]


__all__ = ["UploadMixin", "upload_document", "presign_body", "presigned_address", "tar_members", "API", "PRESIGN_PATH",
           "ACCESS_TOKEN", "SIGNATURE", "LOG_FOLDER", "RECIPE_FOLDER", "JOURNAL", "SERIAL"]
