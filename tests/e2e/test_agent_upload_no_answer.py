#!/usr/bin/python3
"""cloudagent's upload job when the user interface never answers "retrievefilereq": 30 pauses of
2 s, then FAILED 100 without a PUT, the upload folders left as they are."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from jobs_support import JobsMixin, st  # noqa: E402
from upload_support import LOG_FOLDER, UploadMixin, upload_document  # noqa: E402


class UploadNoAnswerTest(UploadMixin, JobsMixin, CloudMixin, AgentTest):
    def test_no_answer_from_the_user_interface(self):
        agent = self.start_upload_bench(answer=False)
        with open(os.path.join(LOG_FOLDER, "earlier.txt"), "w") as f:
            f.write("left by an earlier job\n")
        self.presign("w1")
        start = self.deliver("w1", upload_document("LOGS"), direct=True)
        i, asked = self.jobs.wait_status("w1", st("IN_PROGRESS", 50, "LOGS"), 60, start)
        self.jobs.wait_status("w1", st("FAILED", 100, "LOGS"), 120, i)
        failed = [r for r in self.jobs.messages(self.job_topic + "w1/update") if r[2] == st("FAILED", 100, "LOGS")][0]
        waited = failed[0] - asked[0]
        print("FAILED 100 came %.1f s after the request to the user interface" % waited)
        self.assertGreater(waited, 55)
        self.assertLess(waited, 90)
        self.assertEqual(agent.log.count(r"Max Count reached: 31 No response from UI$"), 1)
        self.assertEqual(agent.log.count(r"waiting for fileReqResp\.\.$"), 31)
        self.assertEqual(len(self.commands_with("retrievefilereq")), 1)
        self.assertEqual(self.cloud_calls(method="PUT"), [])
        self.assertEqual(os.listdir(LOG_FOLDER), ["earlier.txt"])
        self.assert_statuses("w1", [st("IN_PROGRESS", 20, "LOGS"), st("IN_PROGRESS", 50, "LOGS"),
                                    st("FAILED", 100, "LOGS")])
        self.assert_no_job_secrets(extra=self.upload_secrets("w1"))


if __name__ == "__main__":
    gwtest.main()
