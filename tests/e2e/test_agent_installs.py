#!/usr/bin/python3
"""cloudagent's local software packages: one missing a file is rejected, a complete one is installed
(binaries with their modes, version.txt, scripts, init scripts) and restarts canbridge; archives
whose members climb out, are absolute or go through links change nothing outside the firmware
updates folder, and a link in place of a binary fails the install."""
import os
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, read  # noqa: E402
from jobs_support import (STATUS_DIR, JobsMixin, file_entry, md5, st, tar_bytes, update_document,  # noqa: E402
                          zip_bytes)

AGENT_BIN = "/opt/pellor/cloudagent/bin/"
CAN_BIN = gwtest.CAN_APP + "/bin/"
OUTSIDE = "/opt/pellor/outside/"
UIX7 = [("uix7/cloudagent", b"AGENT" * 100, 0o755), ("uix7/canbridge", b"BRIDGE" * 100, 0o750),
        ("uix7/version.txt", b"SUI_SOFTWARE_VERSION=61.0\n", 0o644)]
EXTRAS = [("uix7/service/K96pellor", b"#!/bin/sh\n", 0o755), ("uix7/script/net.sh", b"#!/bin/sh\necho\n", 0o700)]


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class InstallsTest(JobsMixin, CloudMixin, AgentTest):
    def install_job(self, job_id, name, fmt, data):
        url = self.serve_file(job_id + "-" + name, data)
        return self.deliver(job_id, update_document("CONTROLLER_SW", [file_entry("uiupdate", name, fmt, url, md5(data))]),
                            direct=True)

    def final(self, job_id, text, start):
        self.wait_final(job_id, text, start)
        self.assert_statuses(job_id, [st("IN_PROGRESS", 10, "CONTROLLER_SW"), st("IN_PROGRESS", 50, "CONTROLLER_SW"),
                                      text])

    def test_local_software_package_rejected_then_installed(self):
        self.start_jobs_bench()
        start = self.install_job("c5", "pellor_aws.tar.gz", "tar.gz", tar_bytes(UIX7 + EXTRAS[1:]))
        self.final("c5", st("FAILED", 50, "CONTROLLER_SW"), start)
        self.assertEqual(os.listdir(AGENT_BIN) + os.listdir(CAN_BIN), [])
        self.assertEqual(self.stand_in_runs("backup"), [])

        start = self.install_job("c6", "pellor_aws_v61.tgz", "TAR.GZ", tar_bytes(UIX7 + EXTRAS))
        self.final("c6", st("SUCCEEDED", 100, "CONTROLLER_SW"), start)
        self.assertEqual(read(AGENT_BIN + "cloudagent"), "AGENT" * 100)
        self.assertEqual(mode(AGENT_BIN + "cloudagent"), 0o755)
        self.assertEqual(read(CAN_BIN + "canbridge"), "BRIDGE" * 100)
        self.assertEqual(mode(CAN_BIN + "canbridge"), 0o750)
        self.assertEqual(read(STATUS_DIR + "version.txt"), "SUI_SOFTWARE_VERSION=61.0\n")
        self.assertEqual(read(gwtest.CAN_APP + "/script/net.sh"), "#!/bin/sh\necho\n")
        self.assertEqual(read("/etc/init.d/K96pellor"), "#!/bin/sh\n")
        self.assertEqual(self.stand_in_runs("backup"), ["firmware"])
        self.commands.wait_line(gwtest.exact('{"event":"pellorRestartRequest","reason":"local sw update"}'), 10)
        self.assertEqual(len(self.commands_with("pellorRestartRequest")), 1)

    def test_archives_change_nothing_outside_and_a_linked_binary_fails(self):
        self.start_jobs_bench()
        os.makedirs(OUTSIDE)
        fryer_conf = read(gwtest.FRYER_CONF)
        escaping = [("../escape_tar.txt", b"x", 0o644), ("/opt/pellor/abs_tar.txt", b"x", 0o644),
                    ("lnk", None, OUTSIDE), ("lnk/inside_tar.txt", b"x", 0o644),
                    ("uix7/canbridge", None, "/bin/sh")]
        package = tar_bytes([m for m in UIX7 if m[0] != "uix7/canbridge"] + EXTRAS + escaping)
        start = self.install_job("c7", "pellor_aws.tar.gz", "tar.gz", package)
        self.final("c7", st("FAILED", 50, "CONTROLLER_SW"), start)
        self.assertEqual(os.listdir(AGENT_BIN) + os.listdir(CAN_BIN), [])

        package = zip_bytes([("../escape_zip.txt", b"x"), ("/opt/pellor/abs_zip.txt", b"x"), ("zl", None, OUTSIDE),
                             ("zl/inside_zip.txt", b"x"), ("fryer.conf", b"STOREID=1\n"), ("certs", None, OUTSIDE)])
        start = self.install_job("c8", "pellor_config_aws.zip", "zip", package)
        self.final("c8", st("FAILED", 50, "CONTROLLER_SW"), start)
        self.assertEqual(os.listdir(OUTSIDE), [])
        for path in ("/media/service/korvex/updates/escape_tar.txt", "/media/service/korvex/updates/escape_zip.txt",
                     "/opt/pellor/abs_tar.txt", "/opt/pellor/abs_zip.txt"):
            self.assertFalse(os.path.exists(path), path)
        self.assertEqual(read(gwtest.FRYER_CONF), fryer_conf)
        self.assertEqual(self.stand_in_runs("fixcr"), [])
        self.assertEqual(self.commands_with("pellorRestartRequest"), [])


if __name__ == "__main__":
    gwtest.main()
