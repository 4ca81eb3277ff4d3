#!/usr/bin/python3
"""cloudagent's gateway-module jobs: the installer's result is reported at the next start's first
connect (success and failure); and a menu file waiting in the menu updates folder is announced once,
at the first user-interface event."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, JOB_TOPIC, read  # noqa: E402
from jobs_support import (STATUS_DIR, ZEPU_RESULT, JobsMixin, file_entry, md5, st,  # noqa: E402
                          update_document)

J = JOB_TOPIC
PACKAGE = b"\x1f\x8b gateway module " * 200
MENU_FOLDER = "/media/service/korvex/updates/menu/"


class ZepuTest(JobsMixin, CloudMixin, AgentTest):
    def zepu_job(self, job_id, result):
        self.tell_installer(result)
        url = self.serve_file(job_id + ".tar.gz", PACKAGE)
        document = update_document("CONNECTIVITY_SW", [file_entry("zepuupdate", "module.tar.gz", "tar.gz", url,
                                                                  md5(PACKAGE))])
        start = self.deliver(job_id, document, direct=True)
        i, _ = self.jobs.wait_status(job_id, st("IN_PROGRESS", 50, "CONNECTIVITY_SW"), 90, start)
        self.jobs.wait(lambda r: r[1] == J + "get", 30, i)
        self.assertEqual(read(STATUS_DIR + "zepuupdatestat.dat"), job_id + ",CONNECTIVITY_SW")
        self.assertEqual(self.read_bytes("/media/service/korvex/updates/zepu/zepu.tar.gz"), PACKAGE)

    def restart(self):
        """The installer has the board start the agent again: its result goes out at the first connect."""
        self.agent.proc.kill()
        self.agent.proc.wait()
        start = len(self.jobs.messages())
        self.start_jobs_agent()
        i, _ = self.jobs.wait(lambda r: r[1] == J + "get", 30, start)
        return start, i

    def test_installer_result_is_reported_after_the_restart(self):
        self.start_jobs_bench()
        self.zepu_job("z1", "ZEPU Upgrade Success\n")
        self.assertEqual(len(self.stand_in_runs("zepuinstall")), 1)
        start, first_get = self.restart()
        i, _ = self.jobs.wait_status("z1", st("SUCCEEDED", 100, "CONNECTIVITY_SW"), 30, start)
        self.assertLess(i, first_get)
        self.assertFalse(os.path.exists(STATUS_DIR + "zepuupdatestat.dat"))
        self.assertEqual(self.jobs.statuses("z1")[0], [st("IN_PROGRESS", 10, "CONNECTIVITY_SW"),
                                                       st("IN_PROGRESS", 50, "CONNECTIVITY_SW"),
                                                       st("SUCCEEDED", 100, "CONNECTIVITY_SW")])

        # The next install fails: the old success text is gone before the installer runs.
        self.wait_jobs_idle()
        self.zepu_job("z2", "ZEPU Upgrade Failed\n")
        start, first_get = self.restart()
        i, _ = self.jobs.wait_status("z2", st("FAILED", 60, "CONNECTIVITY_SW"), 30, start)
        self.assertLess(i, first_get)
        self.assertFalse(os.path.exists(ZEPU_RESULT))
        self.assertEqual(read(STATUS_DIR + "zepuupdatestat.dat"), "z2,CONNECTIVITY_SW")
        self.assertEqual(len(self.stand_in_runs("zepuinstall")), 2)

    def test_waiting_menu_file_is_announced_once_at_the_first_ui_event(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        os.makedirs(MENU_FOLDER, exist_ok=True)
        with open(MENU_FOLDER + "menu_v2.cbr", "wb") as f:
            f.write(b"MENU")
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        self.assertEqual([l for l in commands.lines() if "UpdateAvailable" in l], [])
        self.send_ui('{"event":"powerOn"}')
        self.send_ui('{"event":"languageChange"}')
        self.wait_rows(2)
        announced = [l for l in commands.lines() if "UpdateAvailable" in l]
        self.assertEqual(len(announced), 1)
        self.assertRegex(announced[0], r'^\{\n "event": "UpdateAvailable",\n "timestamp": \d+,\n '
                                       r'"subSystemId": "NULL",\n "noEarlierThan": "\d+",\n '
                                       r'"path": "/media/service/korvex/updates/menu/menu_v2\.cbr"\n\}$')


if __name__ == "__main__":
    gwtest.main()
