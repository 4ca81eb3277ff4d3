#!/usr/bin/python3
"""canbridge's service-tester check end to end: the tester's request on CAN (0x541), the texts of
the cloud agent (played here on "/canbridge") or the bench stub file, the report and the answer
(0x542)."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import exact  # noqa: E402
from network_support import NetworkTest  # noqa: E402

FRYER = {"uis": [{"vat": "full", "menu": ["FRIES"]}], "periodic": [{"every": 1.0, "frames": ["027#00"]}]}
REPORT = "/opt/pellor/testfile.txt"
STUB = "/opt/pellor/stubtestfile.txt"
ASK = '{"event":"vettorMsgRecieved"}'
DATE_LINE = r"^DATE:\d\d-[A-Z][a-z]{2}-\d{4} TIME:\d\d:\d\d:\d\d \n\n\r"

STUB_TEXT = ("MODEM_SERIAL_NUMBER=3581230\nMODEM_MANUFACTURER=Telit\nMODEM_MODEL_NUMBER=AB12\n"
             "MODEM_FIRMWARE_VERSION=25.30.224\nFRYER_SERIAL_NUMBER=FRY-BENCH-1\nIMEI=356938035643809\n"
             "INTERNATIONAL_SIM_NUMBRER=234150000000001\nSIM_NUMBER=8944500601200000001\nSIMSTATUS=READY\r\n"
             "APN=iot.bench\nRSRP=-95\nRSRQ=-10\nSIGNAL_STRENGTH=17\nIP_ADDRESS=10.64.0.2\n"
             "PING_RESULTS=INTERNET_ALIVE\nHEARTH_LINE_RESULTS=HEARTH_LINE_CONNECTED\nWiFiMAC=\nEthernetMAC=\n")
STUB_REPORT = ("MODEM_SERIAL_NUMBER=3581230\n\nMODEM_MANUFACTURER=Telit\n\nMODEM_MODEL_NUMBER=AB12\n\n"
               "MODEM_FIRMWARE_VERSION=25.30.224\n\nFRYER_SERIAL_NUMBER=FRY-BENCH-1\n\nIMEI=356938035643809\n\n"
               "INTERNATIONAL_SIM_NUMBRER=234150000000001\n\nSIM_NUMBER=8944500601200000001\n\nSIMSTATUS=READY\n\n"
               "APN=iot.bench\n\nRSRP=-95\n\nRSRQ=-10\n\nSIGNAL_STRENGTH=17\n\nIP_ADDRESS=10.64.0.2\n\n"
               "PING_RESULTS=INTERNET_ALIVE\n\nEthernetMAC=0:1a:2b:3:4c:5d\n\nWiFiMAC=NULL\n\n"
               "HEARTH_LINE_CONNECTED\n\n")


def item(key, value):
    return '"%s":"%s"' % (key, value)


def common_data(signal="NULL", ip_address="NULL"):
    """The agent's common data of a gateway that is not cellular."""
    keys = ["MODEM_MANUFACTURER=", "CCI=", "SIMSTATUS=", "MODEM_SERIAL_NUMBER=", "MODEM_MODEL_NUMBER=",
            "INTERNATIONAL_SIM_NUMBRER=", "IMEI=", "MODEM_FIRMWARE_VERSION=", "APN="]
    items = [item(k, "NULL") for k in keys] + [item("SIGNAL_STRENGTH=", signal), item("IP_ADDRESS=", ip_address)]
    return '{"event":"pellorVettorCommonData", %s\n}' % ",\n".join(items)


def hearth_data(result="HEARTH_LINE_CONNECTED"):
    return '{"event":"pellorVettorHearthLnData", %s}' % item("HEARTH_LINE_RESULTS=", result)


def ping_data(result="INTERNET_ALIVE"):
    return '{"event":"pellorVettorPingData", %s}' % item("PING_RESULTS=", result)


class TesterTest(NetworkTest):
    def start(self, mode, serial="SIM0001"):
        self.link("eth0", "10.1.2.3/24", mac="00:1a:2b:03:4c:5d")
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1, conf={"NETWORK_MODE": mode, "SERIAL_NUMBER": serial})
        self.cb = self.start_canbridge(env=self.network_env())
        self.cb.wait_log(r"Check the pending file availability", 60)

    def request(self):
        start = len(self.sim.records())
        self.sim.send("541#01")
        return start

    def answer(self, start, timeout=30):
        _, frame = self.wait_frame(self.sim, 0x542, timeout, start)
        return frame["text"]

    def report(self):
        with open(REPORT, newline="") as f:
            text = f.read()
        match = re.match(DATE_LINE, text)
        self.assertIsNotNone(match, repr(text))
        return text[match.end():]

    def test_stub_file_in_cellular_mode(self):
        os.makedirs("/opt/pellor", exist_ok=True)
        with open(STUB, "w") as f:
            f.write(STUB_TEXT)
        self.start("CELLULAR")
        asked_at = time.monotonic()
        start = self.request()
        self.assertEqual(self.answer(start, 10), "542#0601000000")
        self.assertLess(time.monotonic() - asked_at, 2.5)
        self.assertEqual(self.report(), STUB_REPORT)
        self.assertIsNone(self.events.find(exact(ASK))[1])

    def test_agent_data_in_ethernet_mode(self):
        self.start("ETHERNET")
        # Nothing is asked before the agent has reported its status once.
        start = self.request()
        time.sleep(3)
        self.assertIsNone(self.events.find(exact(ASK))[1])
        self.connection_status("1")
        self.events.wait_line(exact(ASK), 10)
        for text in (common_data(), hearth_data(), ping_data()):
            self.dbus_send(text)
        self.assertEqual(self.answer(start), "542#0400000000")          # the agent's NULL signal
        self.assertEqual(self.events.count(exact(ASK)), 1)
        self.assertEqual(self.report(), "MODEM_SERIAL_NUMBER=NULL\n\nMODEM_MANUFACTURER=NULL\n\n"
                                        "MODEM_MODEL_NUMBER=NULL\n\nMODEM_FIRMWARE_VERSION=NULL\n\n"
                                        "FRYER_SERIAL_NUMBER=SIM0001\n\n")

        # One text is lost: the tester's next request asks the agent again.
        start = self.request()
        self.wait_until(lambda: self.events.count(exact(ASK)) == 2, 10, "the second ask")
        self.dbus_send(common_data("17", "10.9.8.7"))    # as if wlan0 had an address
        self.dbus_send(hearth_data())
        self.cb.wait_log(r"Received VETTOR CELLULAR HEARTH LINE data from Agent", 15)
        time.sleep(2)
        self.assertIsNone(self.sim.wait_record(lambda r: r["id"] == 0x542, 0, start)[1])
        start = self.request()
        self.wait_until(lambda: self.events.count(exact(ASK)) == 3, 10, "the third ask")
        self.dbus_send(ping_data("INTERNET_NOT_ALIVE"))
        self.assertEqual(self.answer(start), "542#0500000000")
        self.assertTrue(self.report().endswith("SIGNAL_STRENGTH=17\n\nIP_ADDRESS=10.9.8.7\n\n"))

    def test_test_serial_number_fails_stage_two(self):
        self.start("ETHERNET", serial="1234567890")
        self.connection_status("1")
        start = self.request()
        self.events.wait_line(exact(ASK), 10)
        for text in (common_data("17"), hearth_data(), ping_data()):
            self.dbus_send(text)
        self.assertEqual(self.answer(start), "542#0200000000")


if __name__ == "__main__":
    gwtest.main()
