#!/usr/bin/python3
"""How canbridge ends: SIGTERM (15), the close-request file (0), a board that is not the master
(0), no bus at start (255); and what start-up does with its marker files."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import CAN_APP, VAT_ID_CFG, GatewayTest  # noqa: E402

CLOSE_FILE = CAN_APP + "/closeCanPort.txt"
SELF_RESTART = CAN_APP + "/selfRestart.dat"


class ExitTest(GatewayTest):
    def start(self, **fixtures):
        self.start_listener()
        self.sim = self.start_sim({"muted": True})
        self.write_fixtures(**fixtures)
        return self.start_canbridge()

    def test_sigterm_ends_with_15(self):
        cb = self.start()
        cb.wait_log(r"timer handler thread started", 10)
        cb.signal(signal.SIGTERM)
        self.assertEqual(cb.wait_exit(10), 15)
        cb.wait_log(r"Caught signal 15$", 1)

    def test_close_request_file_ends_with_0_and_is_removed(self):
        self.write_fixtures()
        open(SELF_RESTART, "w").close()
        leftover = CAN_APP + "/fileUploadDownload/MENU.cbr"
        open(leftover, "w").close()
        cb = self.start()
        cb.wait_log(r"AUTO REBOOT HAPPENED\.{11}$", 10)
        self.assertFalse(os.path.exists(SELF_RESTART), "selfRestart.dat not deleted at start")
        self.assertIsNone(cb.log.find(r"BATTERY RESTARTED")[1])
        cb.wait_log(r"timer handler thread started", 10)
        self.wait_until(lambda: not os.path.exists(leftover), 5, "the update folder to be emptied")
        open(CLOSE_FILE, "w").close()
        self.assertEqual(cb.wait_exit(5), 0)
        cb.wait_log(r"reboot intiated \.\. close db semaphore and can port \.\.", 1)
        cb.wait_log(r"remove closeCanPort file", 1)
        self.assertFalse(os.path.exists(CLOSE_FILE), "closeCanPort.txt not removed")

    def test_a_board_that_is_not_the_master_ends_with_0(self):
        cb = self.start(vat_id=1)
        self.assertEqual(cb.wait_exit(10), 0)
        cb.wait_log(r"UI_BOARD_ID : 2$", 1)
        cb.wait_log(r"ZEPU should be run only on master : 2$", 1)
        self.assertEqual(self.sim.stats()["clients"], [], "a non-master board joined the bus")
        with open(VAT_ID_CFG) as f:
            self.assertEqual(f.read(), "vat_id = 1\n")

    def test_a_missing_vat_id_file_is_created_as_master(self):
        cb = self.start(vat_id=None)
        self.assertTrue(self.sim.wait_clients(1, 15), "canbridge did not run as master")
        cb.wait_log(r"UI_BOARD_ID : 1$", 1)
        cb.wait_log(r"BATTERY RESTARTED\.{10} trigger alarm for non-vat specific error clear$", 1)
        with open(VAT_ID_CFG) as f:
            self.assertEqual(f.read(), "vat_id = 0\n")
        cb.signal(signal.SIGTERM)
        self.assertEqual(cb.wait_exit(10), 15)

    def test_no_bus_at_start_ends_with_255(self):
        self.start_listener()
        self.write_fixtures()
        cb = self.start_canbridge()
        self.assertEqual(cb.wait_exit(10), 255)
        cb.wait_log(r"can init fail$", 1)


if __name__ == "__main__":
    gwtest.main()
