#!/usr/bin/python3
"""The CAN file transfer from the fryer, through ft_driver: a software archive stored in /mnt
byte for byte (regular files there go, folders and links stay; the three outside processes are
stopped), and the receive's refusals and failures."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest  # noqa: E402
from update_support import UpdateMixin, frames  # noqa: E402

DATA = bytes((i * 7 + 3) % 256 for i in range(1000))     # 7 records of 128 bytes and one of 104


class ReceiveTest(UpdateMixin, GatewayTest):
    def setUp(self):
        super().setUp()
        for name in os.listdir("/mnt"):
            path = os.path.join("/mnt", name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        self.sim = self.start_sim({"muted": True})

    def receive(self, file_type="8", name="ft_driver", **sending):
        driver = self.run_driver("receive", file_type, name=name)
        driver.wait_log(r"the socket is ours", 10)
        self.sim.sender.start(sending.pop("data", DATA), int(file_type), **sending)
        return driver

    def stored(self, name="tz7700.tar.gz"):
        with open("/mnt/" + name, "rb") as f:
            return f.read()

    def test_a_software_archive_is_stored_byte_for_byte(self):
        os.makedirs("/mnt/keep/inner")
        with open("/mnt/keep/inner/a.txt", "w") as f:
            f.write("kept")
        with open("/mnt/old.tar.gz", "w") as f:
            f.write("old")
        os.symlink("/mnt/keep", "/mnt/link")
        stand_ins = self.start_stand_ins()
        driver = self.receive()
        self.assertEqual(driver.result(60), 1)
        self.assertEqual(self.stored(), DATA)
        self.assertEqual(sorted(os.listdir("/mnt")), ["keep", "link", "tz7700.tar.gz"])
        with open("/mnt/keep/inner/a.txt") as f:
            self.assertEqual(f.read(), "kept")
        self.assertEqual(self.sim.sender.acks, ["401#F0"] + ["402#F0"] * 8 + ["403#F0"])
        progress = [t for t in frames(self.sim) if t.startswith("21F#")]
        expected = ["21F#%02X" % (n * 128 * 100 // 1000) for n in range(1, 8)] + ["21F#64"]
        self.assertEqual(progress, expected)
        for name, proc in stand_ins.items():
            self.assertEqual(proc.wait(10), -9, name + " was not stopped")
        driver.log.wait_line(r"Start File Download from Fryer$", 1)
        driver.log.wait_line(r"crcReceived \d+  crcCalculated \d+$", 1)
        driver.log.wait_line(r"/mnt/tz7700\.tar\.gz file Written bytes\[1000\]$", 1)

    def test_a_configuration_archive_goes_to_conf_tar_gz(self):
        self.assertEqual(self.receive("7").result(60), 1)
        self.assertEqual(self.stored("conf.tar.gz"), DATA)

    def test_refused_records_and_crcs_are_sent_again_and_stored_once(self):
        cases = [("a record short of a frame", {"short_record": 3}, r"Incomplete record received", "402#F1"),
                 ("a bad CRC", {"bad_crc": 1}, r"file receive NACK sent", "403#F1"),
                 ("FT_COMPLETE too early", {"complete_early": True}, r"file received from fryer", None)]
        for n, (what, fault, line, refusal) in enumerate(cases):
            with self.subTest(what):
                driver = self.receive(name="ft_driver_%d" % n, **fault)
                self.assertEqual(driver.result(60), 1)
                self.assertEqual(self.stored(), DATA)
                driver.log.wait_line(line, 1)
                acks = self.sim.sender.acks
                self.assertEqual([a for a in acks if a.endswith("F1")], [refusal] if refusal else [])
                self.assertEqual(acks[-1], "403#F0")

    def test_sizes_0_and_too_large_are_refused(self):
        for n, (what, sending) in enumerate((("no records", {"data": b"", "records": 0, "size": 0}),
                                             ("too large", {"records": 65535, "size": 65535 * 128 + 1}))):
            with self.subTest(what):
                driver = self.receive(name="ft_driver_%d" % n, **sending)
                self.assertEqual(driver.result(30), 0)
                self.assertEqual(self.sim.sender.acks, ["401#F1"])
                driver.log.wait_line(r"Invalid File$", 1)
                self.assertFalse(os.path.exists("/mnt/tz7700.tar.gz"))

    def test_a_sender_stopping_mid_file_ends_the_receive_after_three_silent_waits(self):
        driver = self.receive(stop_after=2)
        self.assertEqual(driver.result(60), -1)
        self.assertEqual(driver.log.count(r" Invalid CAN message$"), 3)
        self.assertFalse(os.path.exists("/mnt/tz7700.tar.gz"))

    def test_no_size_announcement_fails_after_10_s(self):
        driver = self.run_driver("receive", "8")
        self.assertEqual(driver.result(30), -1)
        self.assertEqual(frames(self.sim), [])


if __name__ == "__main__":
    gwtest.main()
