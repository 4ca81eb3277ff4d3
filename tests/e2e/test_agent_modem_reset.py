#!/usr/bin/python3
"""cloudagent resets the cellular modem after five failed network pre-checks: AT+CFUN=1,1 once,
then the ports probed, pon run and the identity read again. (About two minutes: the pre-check's
own pauses are not shortened by the time divisor.)"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest  # noqa: E402
from modem_support import ModemMixin, cellular_conf  # noqa: E402


class ModemResetTest(ModemMixin, AgentTest):
    def test_five_failed_prechecks_reset_the_modem(self):
        self.setup_cellular(maker="Quectel", pon="fail")      # no ppp0, so no address anywhere
        modem = self.start_modem({"ttyUSB3": "OK", "ttyUSB2": "OK"})
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3, fryer_conf=cellular_conf())
        agent = self.start_agent(divisor=50)
        reset, _ = modem.wait_command(lambda r: r["command"] == "AT+CFUN=1,1", 240)
        modem.wait_command(lambda r: r["command"] == "AT+IMEISV", 60, reset)
        after = [(r["port"], r["command"]) for r in modem.commands()[reset:]]
        self.assertEqual(after, [("ttyUSB2", "AT+CFUN=1,1"), ("ttyUSB3", "AT"), ("ttyUSB2", "AT"),
                                 ("ttyUSB2", "AT+CGSN"), ("ttyUSB2", "AT+CCID"), ("ttyUSB2", "AT+IMEISV")])
        self.assertEqual(len(self.pon_calls()), 10)
        self.assertEqual(agent.log.count(r"No Network available - retry$"), 5)
        i, _ = agent.wait_log(r"INFO: .*Reconnect Cellular Modem$", 5)
        i, _ = agent.wait_log(r"AT\+CFUN=1,1 stModOutput REBOOT_LOG=AT\+CFUN=1,1\t+OK\t\t$", 5, i)
        agent.wait_log(r"Connect CELLULAR Modem$", 5, i)
        self.assertEqual([l for l in commands.lines() if "IoTConnectionStatus" in l][:1],
                         [l for l in commands.lines() if '"status":"2"' in l][:1])


if __name__ == "__main__":
    gwtest.main()
