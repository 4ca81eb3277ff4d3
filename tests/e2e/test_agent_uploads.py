#!/usr/bin/python3
"""cloudagent's upload jobs against mosquitto (mutual TLS), the jobs service, the HTTPS service
(pre-signed-URL request and PUT sink) and the fake user interface: the log archive, a refused PUT
and a pre-signed-URL request that failed after an earlier success."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, device_token  # noqa: E402
from jobs_support import JobsMixin, st  # noqa: E402
from upload_support import (ACCESS_TOKEN, JOURNAL, LOG_FOLDER, PRESIGN_PATH, UploadMixin,  # noqa: E402
                            presign_body, tar_members, upload_document)


def request_text(log_type):
    return '{"event":"retrievefilereq","subSystemId":"NULL","fileType":"%s"}' % log_type


class UploadsTest(UploadMixin, JobsMixin, CloudMixin, AgentTest):
    def test_log_archive_upload(self):
        agent = self.start_upload_bench()
        address = self.presign("u1")
        start = self.deliver("u1", upload_document("LOGS"), direct=True)
        self.wait_final("u1", st("SUCCEEDED", 100, "LOGS"), start)
        self.assert_statuses("u1", [st("IN_PROGRESS", 20, "LOGS"), st("IN_PROGRESS", 50, "LOGS"),
                                    st("SUCCEEDED", 100, "LOGS")])
        posts = self.cloud_calls(PRESIGN_PATH)
        self.assertEqual(len(posts), 1)
        post = posts[0]
        self.assertEqual(post["method"], "POST")
        self.assertRegex(post["body"], presign_body("u1", "LOGS", ".tar.gz"))
        headers = {k.lower(): v for k, v in post["headers"].items()}
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["accesstoken"], "sha256:" + hashlib.sha256(ACCESS_TOKEN.encode()).hexdigest())
        self.assertEqual(headers["devicetoken"],
                         "sha256:" + hashlib.sha256(device_token("S123").encode()).hexdigest())
        # The order: IN_PROGRESS 20, the POST, IN_PROGRESS 50, then the request to the UI.
        topic = self.job_topic + "u1/update"
        times = {r[2]: r[0] for r in self.jobs.messages(topic, start)}
        self.assertLess(times[st("IN_PROGRESS", 20, "LOGS")], post["t"] + 0.5)
        self.assertLessEqual(post["t"], times[st("IN_PROGRESS", 50, "LOGS")] + 0.5)
        self.assertEqual(self.commands_with("retrievefilereq"), [request_text("LOGS")])
        self.assertEqual([l for l in self.ui.received.lines() if "retrievefilereq" in l], [request_text("LOGS")])

        puts = self.cloud_calls("/put/u1")
        self.assertEqual(len(puts), 1)
        put = puts[0]
        self.assertEqual(put["method"], "PUT")
        self.assertEqual(put["query"], address.split("?", 1)[1])
        body = self.kept(put)
        self.assertEqual(int({k.lower(): v for k, v in put["headers"].items()}["content-length"]), len(body))
        self.assertEqual(tar_members(body), [("S123_IoTAgent.txt", JOURNAL["org.korvex.IoTAgent.service"].encode()),
                                             ("S123_IoTProxy.txt", JOURNAL["org.korvex.IoTProxy.service"].encode())])
        self.assertEqual(self.journal_calls(), [["-u", "org.korvex.IoTAgent.service"],
                                                ["-u", "org.korvex.IoTProxy.service"]])
        self.assertEqual(os.listdir(LOG_FOLDER), [])
        agent.wait_log(r"file uploaded successfully\.\.$", 5)
        self.assert_no_job_secrets(extra=self.upload_secrets("u1"))

    def test_refused_put_and_a_presign_answered_404_after_a_success(self):
        self.start_upload_bench()
        # The PUT refused: FAILED, the folders emptied all the same.
        self.run_job("l1", "LOGS", "FAILED", "LOGS", put_status=403)
        self.assert_statuses("l1", [st("IN_PROGRESS", 20, "LOGS"), st("IN_PROGRESS", 50, "LOGS"),
                                    st("FAILED", 100, "LOGS")])
        self.assertEqual(len(self.cloud_calls("/put/l1")), 1)
        self.assertEqual(os.listdir(LOG_FOLDER), [])

        # A pre-signed-URL request answered 404 after an earlier success: nothing goes to the earlier address.
        self.run_job("l2", "LOGS", "SUCCEEDED", "LOGS")
        n = len(self.cloud_requests.lines())
        self.run_job("l3", "LOGS", "FAILED", "LOGS", status=404, reply="<html>404 Not Found</html>")
        self.assertEqual(self.cloud_calls(method="PUT", start=n), [])
        self.assertEqual(len(self.cloud_calls("/put/l2")), 1)
        self.assertEqual(len(self.cloud_calls(PRESIGN_PATH, start=n)), 1)
        self.assertEqual(os.listdir(LOG_FOLDER), [])
        self.assert_no_job_secrets(extra=self.upload_secrets("l1", "l2", "l3"))

if __name__ == "__main__":
    gwtest.main()
