#!/usr/bin/python3
"""cloudagent's controller-type jobs: a controller software zip handed to canbridge's folder and
closed by its report, a format text without zip, and a configuration package merged into fryer.conf
with its configuration and certificate files put in place."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, PUBLISH_TOPIC, read  # noqa: E402
from jobs_support import (FIRMWARE, HAND_OFF, STATUS_DIR, JobsMixin, file_entry, md5, st,  # noqa: E402
                          update_document, zip_bytes)

CURRENT = "SERIAL_NUMBER=S123\nFRYER_SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\nNETWORK_MODE=ETHERNET\nNTP=Enable\n"
INCOMING = "SERIAL_NUMBER=S999\nNUMBER_OF_UI=7\nNETWORK_MODE=wi-fi\nNTP=Disable\nSTOREID=55\n"
MERGED = "SERIAL_NUMBER=S999\nFRYER_SERIAL_NUMBER=S123\nNUMBER_OF_UI=2\nNETWORK_MODE=ETHERNET\nNTP=Enable\nSTOREID=55\n"
ALL_IMAGES = '{"event":"fileDownload","type":"controllerSoftware","fileType":"All images","status":0}'


class PackagesTest(JobsMixin, CloudMixin, AgentTest):
    def controller_job(self, job_id, name, fmt, data, served_as=None):
        url = self.serve_file(served_as or name, data)
        return self.deliver(job_id, update_document("CONTROLLER_SW", [file_entry("uiupdate", name, fmt, url, md5(data))]),
                            direct=True)

    def test_controller_software_zip_is_handed_on_and_closed_by_canbridge(self):
        self.start_jobs_bench()
        package = zip_bytes([("UIB.bin", b"image" * 400), ("SIB.bin", b"sib" * 300)])
        start = self.controller_job("c2", "abc.ZIP", "ZIP", package)
        self.wait_final("c2", st("IN_PROGRESS", 50, "CONTROLLER_SW"), start)
        self.assertEqual(self.read_bytes(HAND_OFF + "ControllerSoftware.zip"), package)
        self.assertEqual(self.read_bytes(HAND_OFF + "controllerSwAvail.txt"), b"")
        self.assertEqual(read(STATUS_DIR + "firmwareupdatestat.dat"), "c2,CONTROLLER_SW")
        self.assertEqual(os.listdir(FIRMWARE), [])
        self.assert_statuses("c2", [st("IN_PROGRESS", 10, "CONTROLLER_SW"), st("IN_PROGRESS", 50, "CONTROLLER_SW")])

        m = len(self.messages())
        self.send_event(ALL_IMAGES)
        self.wait_message(lambda x: x == (PUBLISH_TOPIC + "operation", ALL_IMAGES), 30, m)
        self.jobs.wait_status("c2", st("SUCCEEDED", 100, "CONTROLLER_SW"), 30)
        self.assert_statuses("c2", [st("IN_PROGRESS", 10, "CONTROLLER_SW"), st("IN_PROGRESS", 50, "CONTROLLER_SW"),
                                    st("SUCCEEDED", 100, "CONTROLLER_SW")])

        # A format text without zip: the file keeps its name and nothing is handed on.
        for name in os.listdir(HAND_OFF):
            os.unlink(HAND_OFF + name)
        start = self.controller_job("c3", "abc.ZIP", "bin", package, served_as="c3.ZIP")
        self.wait_final("c3", st("IN_PROGRESS", 50, "CONTROLLER_SW"), start)
        self.assertEqual(os.listdir(HAND_OFF), [])
        self.assertEqual(os.listdir(FIRMWARE), ["abc.ZIP"])
        self.assert_statuses("c3", [st("IN_PROGRESS", 10, "CONTROLLER_SW"), st("IN_PROGRESS", 50, "CONTROLLER_SW")])
        self.assertEqual(self.commands_with("pellorRestartRequest"), [])

    def test_configuration_package_is_merged_and_put_in_place(self):
        self.start_jobs_bench()
        with open(gwtest.FRYER_CONF, "w") as f:       # after the start: the agent's identity stays SIM0001
            f.write(CURRENT)
        package = zip_bytes([("fryer.conf", INCOMING.encode()), ("config/extra.cfg", b"EXTRA=1\n"),
                             ("certs/extra.pem", b"PEM"), ("readme.txt", b"r")])
        start = self.controller_job("c4", "pellor_config_aws.zip", "zip", package)
        self.jobs.wait_status("c4", st("SUCCEEDED", 100, "CONTROLLER_SW"), 90, start)
        self.assert_statuses("c4", [st("IN_PROGRESS", 10, "CONTROLLER_SW"), st("IN_PROGRESS", 50, "CONTROLLER_SW"),
                                    st("SUCCEEDED", 100, "CONTROLLER_SW")])
        self.assertEqual(read(gwtest.FRYER_CONF), MERGED)
        self.assertEqual(read(STATUS_DIR + "extra.cfg"), "EXTRA=1\n")
        self.assertEqual(read(gwtest.CAN_APP + "/certs/extra.pem"), "PEM")
        self.commands.wait_line(gwtest.exact('{"event":"pellorRestartRequest","reason":"config update"}'), 10)
        self.assertEqual(self.stand_in_runs("backup"), ["config"])
        self.assertEqual(self.stand_in_runs("fixcr"), [FIRMWARE + "fryer.conf"])
        self.wait_until(lambda: not os.path.exists(STATUS_DIR + "firmwareupdatestat.dat"), 10, "status file gone")
        self.assertEqual(len(self.commands_with("pellorRestartRequest")), 1)


if __name__ == "__main__":
    gwtest.main()
