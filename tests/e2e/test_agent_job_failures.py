#!/usr/bin/python3
"""cloudagent's jobs that fail: wrong check values, no content length, files of no kind or without a
plain name, a description without a document; and the upload job, whose access token never reaches
a log."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, CLIENT_ID, JOB_TOPIC  # noqa: E402
from jobs_support import HAND_OFF, STATUS_DIR, JobsMixin, file_entry, md5, st, update_document  # noqa: E402

J = JOB_TOPIC
MENU = b"MENU\x00\x01\x02 cook book " * 300


class JobFailuresTest(JobsMixin, CloudMixin, AgentTest):
    def run_menu_job(self, job_id, url, crc, name="new.cbr", file_type="menu"):
        return self.deliver(job_id, update_document("MENU", [file_entry(file_type, name, "cbr", url, crc, len(MENU))]),
                            direct=True)

    def test_failed_checks_unknown_kinds_bad_names_and_missing_documents(self):
        self.start_jobs_bench()
        url = self.serve_file("new.cbr", MENU)
        failed = [st("IN_PROGRESS", 10, "MENU"), st("FAILED", 10, "MENU"), st("FAILED", 50, "MENU")]
        for job_id, crc in (("j20", "0" * 32), ("j21", md5(MENU).upper())):
            start = self.run_menu_job(job_id, url, crc)
            self.wait_final(job_id, st("FAILED", 50, "MENU"), start)
            self.assert_statuses(job_id, failed)
            self.assertEqual(os.listdir(HAND_OFF), [])
            self.assertFalse(os.path.exists(STATUS_DIR + "menuupdatestat.dat"))
        self.assertEqual(self.commands_with("UpdateAvailable"), [])

        # No content length: the bytes are right, the download still fails.
        plain = self.serve_file("plain.cbr", MENU, length=False)
        start = self.run_menu_job("j25", plain, md5(MENU))
        self.wait_final("j25", st("FAILED", 50, "MENU"), start)
        self.assert_statuses("j25", [st("IN_PROGRESS", 10, "MENU"), st("FAILED", 50, "MENU")])
        self.assertEqual(os.listdir(HAND_OFF), [])

        gets = len(self.file_gets())
        for job_id, file_type, name in (("j22", "abc", "new.cbr"), ("j24", "menu", "../x.cbr")):
            start = self.run_menu_job(job_id, url, md5(MENU), name=name, file_type=file_type)
            self.wait_final(job_id, st("FAILED", 50, "MENU"), start)
            self.assert_statuses(job_id, [st("IN_PROGRESS", 10, "MENU"), st("FAILED", 50, "MENU")])
        self.assertEqual(len(self.file_gets()), gets)
        self.assertFalse(os.path.exists(gwtest.CAN_APP + "/x.cbr"))

        self.deliver("j23", None, direct=True)
        self.jobs.wait_status("j23", st("FAILED", 20, ""), 60, topic="$aws/things/%s/jobs/j23/update" % CLIENT_ID)

        # An upload job is taken; its access token never reaches a log.
        token = "ACCESS-TOKEN-5e1f9b"
        start = self.deliver("u1", {"apiendpoint": "https://api.bench.test/prov/upload", "accesstoken": token,
                                    "log_type": "LOGS"}, once=True, direct=True)
        self.jobs.wait(lambda r: r[1] == J + "get", 30, start)
        self.agent.wait_log(r"file request activated$", 10)
        self.assert_no_job_secrets(extra=[token])


if __name__ == "__main__":
    gwtest.main()
