#!/usr/bin/python3
"""cloudagent's upload job in data mode 1: the user interface answers, but only the drain of data
mode 3 notices the answer, so the job fails after the full wait, without a PUT."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from jobs_support import JobsMixin, st  # noqa: E402
from upload_support import UploadMixin, upload_document  # noqa: E402


class UploadModeOneTest(UploadMixin, JobsMixin, CloudMixin, AgentTest):
    def test_the_answer_goes_unnoticed_in_data_mode_1(self):
        agent = self.start_upload_bench(mode=1)
        self.presign("m1")
        start = self.deliver("m1", upload_document("LOGS"), direct=True)
        self.wait_final("m1", st("FAILED", 100, "LOGS"), start, timeout=150)
        self.assert_statuses("m1", [st("IN_PROGRESS", 20, "LOGS"), st("IN_PROGRESS", 50, "LOGS"),
                                    st("FAILED", 100, "LOGS")])
        # The user interface did answer, and the agent took its event.
        self.assertEqual(len([l for l in self.ui.received.lines() if "retrievefilereq" in l]), 1)
        agent.wait_log(r"Event from Proxy \[retrievefileresp\]", 5)
        self.assertEqual(agent.log.count(r"Max Count reached: 31 No response from UI$"), 1)
        self.assertEqual(self.cloud_calls(method="PUT"), [])
        self.assert_no_job_secrets(extra=self.upload_secrets("m1"))


if __name__ == "__main__":
    gwtest.main()
