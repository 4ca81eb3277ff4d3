#!/usr/bin/python3
"""canbridge's system-configuration push end to end: a UI asks (0x226), gets the header (0x279),
says it is ready (0x27C [1]) and gets the record in data frames (0x27A) and its CRC (0x27B, high
byte first). The record holds the Wi-Fi pass phrase, which never reaches the log."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, FRYER_CONF  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
PASS_PHRASE = "secret7"
CONF = {"DEVICE_TYPE": "GAS", "NETWORK_MODE": "WI-FI", "DHCP": "YES", "KEY_MGMT": "wpa2-psk", "SSID": "Home",
        "PSK": PASS_PHRASE, "STOREID": "77", "SERIAL_NUMBER": "A1"}
# GAS, Wi-Fi, DHCP, one UI with a full vat (as the fryer reports it), wpa2-psk, then the texts.
RECORD = bytes([1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2]) + b"Home\x00secret7\x0077\x00A1\x00"


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def data_frames(record):
    return ["27A#" + record[i:i + 8].hex().upper() for i in range(0, len(record), 8)]


class SystemConfigTest(GatewayTest):
    def start(self, conf=CONF, with_conf=True):
        self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf=conf)
        if not with_conf:
            os.unlink(FRYER_CONF)
        self.cb = self.start_canbridge()
        self.assertTrue(self.sim.wait_clients(1, 15))

    def push(self, ready="27C#01"):
        """The frames canbridge writes between a ready frame and the CRC frame (or 3 s)."""
        start = len(self.sim.records())
        self.sim.send(ready)
        self.sim.wait_record(lambda r: r["id"] == 0x27B, 3, start)
        return [r["text"] for r in self.sim.records(start) if r["id"] in (0x27A, 0x27B)]

    def test_header_then_record_and_crc(self):
        self.start()
        self.cb.wait_log(r"Check the pending file availability", 60)    # the UI's vat type is known
        start = len(self.sim.records())
        self.sim.send("226#05")
        self.wait_frame(self.sim, "279#0405", 5, start)
        self.assertEqual(len(RECORD), 30)
        crc = crc16_modbus(RECORD)
        expected = data_frames(RECORD) + ["27B#%02X%02X" % (crc >> 8, crc & 0xFF)]
        self.assertEqual([f[:4] + str(len(f[4:]) // 2) for f in expected[:4]], ["27A#8", "27A#8", "27A#8", "27A#6"])
        self.assertEqual(self.push(), expected)
        self.assertEqual(self.push(), expected)               # a repeat is answered again
        for other in ("27C#00", "27C#02"):
            self.assertEqual(self.push(other), [], other)
        time.sleep(1)
        self.assertIsNone(self.cb.log.find(lambda l: PASS_PHRASE in l)[1], "the pass phrase reached the log")

    def test_no_fryer_conf(self):
        self.start(with_conf=False)
        self.cb.wait_log(r"fryer\.conf file not found", 10)
        self.assertEqual(self.push(), ["27A#0000000000000000", "27A#00000000000000", "27B#BF40"])


if __name__ == "__main__":
    gwtest.main()
