#!/usr/bin/python3
"""A controller package in the hand-off folder: unpacked by script/unzip.sh, its images moved under
their fixed names (only regular files; links and folders are deleted, never followed), checked,
and announced; a package without images or with an image without "TOTAL CRC" is reported failed."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, exact  # noqa: E402
from update_support import HANDOFF, UNPACK, Folder, Link, UpdateMixin, frames, image  # noqa: E402

ALL_IMAGES_FAILED = '{"event":"fileDownload","type":"controllerSoftware","fileType":"All images","status":1}'


class PackageTest(UpdateMixin, GatewayTest):
    def start(self):
        self.install_unzip()
        listener, sim, cb = self.started_canbridge()
        return listener, sim, cb, len(sim.records())

    def test_uib_and_a_valid_sib_are_announced_as_0x003(self):
        outside = os.path.join(self.dir, "outside.bin")
        with open(outside, "wb") as f:
            f.write(b"not an image")
        listener, sim, cb, start = self.start()
        self.hand_off_package({
            "Main_UIB_v2.BIN": image(b"uib body"),
            "sib.bin": image(b"sib body", "00BEEF"),
            "readme.txt": b"read me",
            "evil_vib.bin": Link(outside),
            "docs_fib.bin": Folder({"inner.bin": b"x"}),
        })
        self.wait_frame(sim, "1A2#0003", 30, start)
        self.assertEqual(self.folder(HANDOFF), ["SIBUImg.bin", "SLUIBImg.bin"])
        self.assertEqual(self.folder(UNPACK), [])
        with open(HANDOFF + "/SLUIBImg.bin", "rb") as f:
            self.assertEqual(f.read(), image(b"uib body"))
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not an image", "a link in the package was followed")
        cb.wait_log(r"Recieved new controller software$", 1)
        cb.wait_log(r"Send Notification to fryer : \[3\] returnVal 0$", 1)
        self.assertIsNone(listener.find(r'"event":"fileDownload"')[1])
        self.assertEqual(frames(sim, start, {0x1A2, 0x157}), ["1A2#0003"])

    def assert_failed_and_nothing_announced(self, listener, sim, cb, start):
        listener.wait_line(exact(ALL_IMAGES_FAILED), 30)
        self.wait_until(lambda: not os.path.exists(HANDOFF + "/controllerSwAvail.txt"), 5, "the marker to go")
        self.assertEqual(self.folder(UNPACK), [])
        # a menu handed off now is announced alone: the package left no bit behind
        with open(HANDOFF + "/MENU.cbr", "wb") as f:
            f.write(b"menu")
        self.wait_frame(sim, 0x1A2, 30, start)
        self.assertEqual(frames(sim, start, {0x1A2})[0], "1A2#0010")
        self.assertEqual(listener.count(r'"event":"fileDownload"'), 1)

    def test_a_package_of_a_readme_only_fails_without_a_notification(self):
        listener, sim, cb, start = self.start()
        self.hand_off_package({"readme.txt": b"read me"})
        self.assert_failed_and_nothing_announced(listener, sim, cb, start)
        cb.wait_log(r"There is no file available in the zip folder$", 1)
        self.assertEqual(self.folder(HANDOFF), ["MENU.cbr"])

    def test_an_image_without_total_crc_fails_all_images(self):
        listener, sim, cb, start = self.start()
        self.hand_off_package({"Main_UIB_v2.BIN": image(b"uib"), "sib.bin": image(b"sib", None)})
        self.assert_failed_and_nothing_announced(listener, sim, cb, start)
        cb.wait_log(r"SIBUImg\.bin read CRC failed$", 1)
        cb.wait_log(r"Remove SW files and Send file create Error for controller software$", 1)
        self.assertEqual(self.folder(HANDOFF), ["MENU.cbr"])


if __name__ == "__main__":
    gwtest.main()
