#!/usr/bin/python3
"""canbridge's command intake, end to end, for the cloud agent's texts on the command signal:
the connection status and its gateway-information frames, the modem data kept for them, and the
restart request with its marker and exit 0."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_e2e import DbusCase, PAUSE, SELF_RESTART, DIVISOR  # noqa: E402
import gwtest  # noqa: E402


class DbusAgentTextTest(DbusCase):
    def test_connection_status_in_ethernet_mode(self):
        self.start()
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "3", "timestamp": 1700000000}))
        self.peer.send(json.dumps({"event": "IoTConnectionStatus"}))          # no status: "0"
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "2", "timestamp": 1700000001}))
        self.wait_until(lambda: len(self.command_frames()) >= 3, 20, "three status frames")
        self.assertEqual([r["text"] for r in self.command_frames()],
                         ["175#0200000003", "175#0200000000", "175#0200000002"])
        self.cb.wait_log(r"Sending Ethernet connection status via wifi message", 1)

    def test_modem_data_is_kept_for_the_cellular_frames(self):
        self.start(network="CELLULAR")
        self.peer.send(json.dumps({"event": "pellorModemData", "IMEI": "123456789012345",
                                   "SIM_NUM": "8991101200003204510", "Signal Str": "21", "imeiLength": "15"}))
        time.sleep(2 * PAUSE)
        self.assertEqual(self.command_frames(), [], "modem data alone sends nothing")
        self.peer.send(json.dumps({"event": "IoTConnectionStatus", "status": "1", "timestamp": 1700000000}))
        self.wait_until(lambda: len(self.command_frames()) >= 7, 20, "the cellular frames")
        self.assertEqual([r["text"] for r in self.command_frames()], [
            "175#04150100000000", "175#05123456789012", "175#0634500000000F",
            "175#07133839393131", "175#08303132303030", "175#09303332303435", "175#0A313000000000"])

    def test_restart_request_marks_the_restart_and_ends_with_0(self):
        self.start()
        self.assertFalse(os.path.exists(SELF_RESTART))
        t0 = time.monotonic()
        self.peer.send(json.dumps({"event": "pellorRestartRequest", "reason": "config"}))
        self.assertEqual(self.cb.wait_exit(10), 0)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertTrue(os.path.exists(SELF_RESTART), "selfRestart.dat missing")
        self.cb.wait_log(r"Received request to restart PELLOR services", 1)
        self.cb.wait_log(r"reboot intiated \.\. close db semaphore and can port \.\.", 1)
        # The next start is a requested restart, not a power-on.
        cb = self.start_canbridge(divisor=DIVISOR)
        cb.wait_log(r"AUTO REBOOT HAPPENED\.{11}$", 15)
        self.assertIsNone(cb.log.find(r"BATTERY RESTARTED")[1])
        self.assertFalse(os.path.exists(SELF_RESTART))


if __name__ == "__main__":
    gwtest.main()
