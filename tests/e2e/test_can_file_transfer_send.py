#!/usr/bin/python3
"""The CAN file transfer to the boards, through ft_driver (canbridge's transfer module and CAN
layer): the frames of a 300-byte file to two boards, a refused record, five refusals, no board."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest  # noqa: E402
from update_support import HANDOFF, UpdateMixin, frames  # noqa: E402

FILE = bytes(i % 256 for i in range(300))


def record_frames(number, chunk, percent):
    pieces = [chunk[i:i + 8] for i in range(0, len(chunk), 8)]
    out = ["20E#%02X00%02X%02X" % (number, len(chunk), len(pieces))]
    out += ["20F#" + p.hex().upper() for p in pieces]
    return out + ["210#%02X00" % number, "21F#%02X" % percent]


class SendTest(UpdateMixin, GatewayTest):
    def send(self, boards, file_type="4", data=FILE):
        self.sim = self.start_sim({"muted": True, "ft_boards": boards})
        path = os.path.join(self.dir, "file.bin")
        with open(path, "wb") as f:
            f.write(data)
        started = time.monotonic()
        driver = self.run_driver("send", path, file_type)
        result = driver.result(120)
        return driver, result, time.monotonic() - started

    def test_300_bytes_to_two_boards(self):
        driver, result, _ = self.send([{}, {}])
        self.assertEqual(result, 0)
        expected = ["200#F0C4", "21F#01", "207#03002C010000"]
        expected += record_frames(1, FILE[:128], 0x2A) + record_frames(2, FILE[128:256], 0x55)
        expected += record_frames(3, FILE[256:], 0x64) + ["217#9DF4"]
        self.assertEqual(frames(self.sim), expected)
        self.assertEqual([b.files for b in self.sim.update.boards], [[], []], "no FT_COMPLETE for a plain send")
        driver.log.wait_line(r"total_devices 2$", 1)
        driver.log.wait_line(r"CRC of the file is 0xF49D", 1)
        driver.log.wait_line(r"trasfer end success", 1)

    def test_a_refused_record_is_sent_again_after_3_s(self):
        driver, result, _ = self.send([{}, {"nack": {"record": 2, "attempts": [1]}}])
        self.assertEqual(result, 0)
        records = self.sim.records()
        starts = [r for r in records if r["text"].startswith("20E#0200")]
        ends = [r for r in records if r["text"] == "210#0200"]
        self.assertEqual(len(starts), 2)
        self.assertGreaterEqual(starts[1]["mono"] - ends[0]["mono"], 2.9)
        self.assertEqual(frames(self.sim)[-1], "217#9DF4")
        driver.log.wait_line(r"Received NACK from Fryer", 1)
        driver.log.wait_line(r"CAN ID  = 0x212", 1)

    def test_five_refusals_end_the_transfer_without_a_crc(self):
        driver, result, _ = self.send([{"nack": {"record": 1, "attempts": [1, 2, 3, 4, 5]}}, {}])
        self.assertEqual(result, -1)
        texts = frames(self.sim)
        self.assertEqual(sum(t.startswith("20E#0100") for t in texts), 5)
        self.assertFalse(any(t.startswith("217#") for t in texts))
        driver.log.wait_line(r"file transfer failed", 1)

    def test_no_start_answer_fails_after_1_s_and_13_s_for_the_fib(self):
        driver, result, elapsed = self.send([])
        self.assertEqual(result, -1)
        self.assertEqual(frames(self.sim), ["200#F0C4"])
        self.assertGreaterEqual(elapsed, 1.0)
        driver, result, elapsed = self.send([{"silent": ["start"]}], file_type="3")
        self.assertEqual(result, -1)
        self.assertEqual(frames(self.sim), ["200#F0C3"])
        self.assertGreaterEqual(elapsed, 13.0)
        driver.log.wait_line(r"total_devices 0$", 1)

    def test_pushes_from_the_hand_off_folder_end_with_ft_complete(self):
        self.sim = self.start_sim({"muted": True, "ft_boards": [{}, {}]})
        self.write_fixtures()
        with open(HANDOFF + "/SLUIBImg.bin", "wb") as f:
            f.write(FILE[:200])
        with open(HANDOFF + "/SIBUImgReal.bin", "wb") as f:
            f.write(FILE[:40])
        with open(HANDOFF + "/MENU.cbr", "wb") as f:
            f.write(FILE[:130])
        stand_ins = self.start_stand_ins()
        driver = self.run_driver("push-images", name="images")
        self.assertEqual(driver.result(60), 0)
        texts = frames(self.sim)
        self.assertEqual([t for t in texts if t.startswith(("200#", "21E#"))], ["200#F0C0", "200#F0C1", "21E#01"])
        self.assertEqual([b.files for b in self.sim.update.boards], [[FILE[:40]], [FILE[:40]]])
        driver.log.wait_line(r"UIB file transfer success$", 1)
        driver.log.wait_line(r"SIB file transfer success$", 1)
        self.assertEqual(stand_ins["monitor_aws_can_pms"].wait(10), -9)
        self.assertEqual(stand_ins["process_health"].wait(10), -9)
        self.assertIsNone(stand_ins["cloudagent"].poll(), "a push leaves the cloud agent alone")
        start = len(self.sim.records())
        driver = self.run_driver("push-menu", name="menu")
        self.assertEqual(driver.result(60), 0)
        texts = frames(self.sim, start)
        self.assertEqual((texts[0], texts[-1]), ("200#F0C4", "21E#01"))
        self.assertEqual([b.files[-1] for b in self.sim.update.boards], [FILE[:130]] * 2)
        driver.log.wait_line(r"Menu file transfer success$", 1)


if __name__ == "__main__":
    gwtest.main()
