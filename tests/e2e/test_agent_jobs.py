#!/usr/bin/python3
"""cloudagent's jobs against mosquitto (mutual TLS), the jobs service and the HTTPS file service:
notifications, and menu jobs from the notification to their final status."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, CLIENT_ID, JOB_TOPIC, PUBLISH_TOPIC, read  # noqa: E402
from jobs_support import (HAND_OFF, STATUS_DIR, JobsMixin, file_entry, md5, st, update_document)  # noqa: E402

J = JOB_TOPIC
MENU = b"MENU\x00\x01\x02 cook book " * 300
UPDATE_AVAILABLE = re.compile(r'^\{\n "event": "UpdateAvailable",\n "timestamp": \d+,\n "subSystemId": "NULL",\n'
                              r' "noEarlierThan": "\d+",\n "path": "/opt/pellor/can_app/fileUploadDownload/MENU\.cbr"\n\}$')


def file_download(status, type_="menu", file_type="MENU"):
    return '{"event":"fileDownload","type":"%s","fileType":"%s","status":%d}' % (type_, file_type, status)


class JobsTest(JobsMixin, CloudMixin, AgentTest):
    def run_menu_job(self, job_id, url, crc, name="new.cbr", file_type="menu", direct=True):
        return self.deliver(job_id, update_document("MENU", [file_entry(file_type, name, "cbr", url, crc, len(MENU))]),
                            direct=direct)

    def test_notifications_then_a_menu_job_to_its_final_status(self):
        agent = self.start_jobs_bench()
        # {} on notify: one more pending-jobs request within 8 s; notify-next: none.
        n = len(self.jobs.messages())
        self.jobs.publish(J + "notify", "{}")
        i, notify = self.jobs.wait(lambda r: r[1] == J + "notify", 10, n)
        _, get = self.jobs.wait(lambda r: r[1] == J + "get", 15, i)
        self.assertEqual(get[2], '{"clientToken":"%s"}' % CLIENT_ID)
        self.assertLessEqual(get[0] - notify[0], 8.0)
        self.wait_jobs_idle()
        log_start = len(agent.log.lines())
        n = len(self.jobs.messages())
        self.jobs.publish(J + "notify-next", "{}")
        self.jobs.publish(J + "notify", "{}")
        i, _ = self.jobs.wait(lambda r: r[1] == J + "get", 15, n)
        agent.wait_log(r"Topic Name : %snotify\t" % re.escape(J), 5, log_start)
        self.assertEqual(agent.log.count(r"call get job status", log_start), 1)
        self.assertEqual(len(self.jobs.messages(J + "get", n)), 1)

        # The menu job, from its notification on.
        url = self.serve_file("new.cbr", MENU)
        start = self.run_menu_job("j7", url, md5(MENU), direct=False)
        i, _ = self.jobs.wait_status("j7", st("IN_PROGRESS", 50, "MENU"), 60, start)
        self.jobs.wait(lambda r: r[1] == J + "get", 15, i)
        self.assert_statuses("j7", [st("IN_PROGRESS", 10, "MENU"), st("IN_PROGRESS", 50, "MENU")])
        self.assertEqual(self.read_bytes(HAND_OFF + "MENU.cbr"), MENU)
        self.assertEqual(read(STATUS_DIR + "menuupdatestat.dat"), "j7,MENU")
        announced = self.commands_with("UpdateAvailable")
        self.assertEqual(len(announced), 1)
        self.assertRegex(announced[0], UPDATE_AVAILABLE)
        get = self.file_gets("new.cbr")
        self.assertEqual(len(get), 1)
        self.assertEqual(get[0]["bytes"], len(MENU))

        # canbridge's report goes out unchanged and closes the job.
        m = len(self.messages())
        self.send_event(file_download(0))
        self.wait_message(lambda x: x == (PUBLISH_TOPIC + "operation", file_download(0)), 30, m)
        self.jobs.wait_status("j7", st("SUCCEEDED", 100, "MENU"), 30)
        self.wait_until(lambda: not os.path.exists(STATUS_DIR + "menuupdatestat.dat"), 10, "menuupdatestat.dat gone")

        # A failed transfer to the fryer fails the next menu job.
        start = self.run_menu_job("j8", url, md5(MENU))
        self.jobs.wait_status("j8", st("IN_PROGRESS", 50, "MENU"), 60, start)
        self.send_event(file_download(1))
        self.jobs.wait_status("j8", st("FAILED", 50, "MENU"), 30, start)
        self.assert_statuses("j8", [st("IN_PROGRESS", 10, "MENU"), st("IN_PROGRESS", 50, "MENU"),
                                    st("FAILED", 50, "MENU")])
        self.assert_no_job_secrets()


if __name__ == "__main__":
    gwtest.main()
