#!/usr/bin/python3
"""cloudagent in cellular mode against the scripted modem: the ports found, ModemManager switched
off, the PPP peer file and chat script adapted, pon run in the peers folder, ppp0 made the default
route, the modem's identity sent as pellorModemData before any connection status; the chat lines
without usable settings; the AT port taken while ppp0 is up; no modem at all; and the signal level
of the cellular network report."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin, SHADOW_TOPIC  # noqa: E402
from modem_support import (CHAT, DELIVERED_CHAT, ICCID, IMEI, MM_DISABLED, MM_FILES, PEER, PPP_ADDRESS,  # noqa: E402
                           QUECTEL_REPLIES, ModemMixin, cellular_conf, read)

DIVISOR = 50
BOTH_LINES = '\\d\\dAT+CGDCONT=1,"IP","internet" OK\n\\d\\d\\dATDT*99# CONNECT\n'
DIAL_ONLY = "\\d\\d\\dATDT CONNECT\n"


def modem_data(imei=IMEI, sim=ICCID, signal=""):
    return ('{"event":"pellorModemData", "IMEI":"%s", "SIM_NUM":"%s", "Signal Str":"%s", "imeiLength":"%d"}'
            % (imei, sim, signal, len(imei)))


def first_of(lines, *needles):
    return next((l for l in lines if any(n in l for n in needles)), None)


class ModemTest(ModemMixin, AgentTest):
    def start(self, conf, ports=None, replies=QUECTEL_REPLIES):
        modem = self.start_modem(ports, replies) if ports else None
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3, fryer_conf=conf)
        return modem, commands, self.start_agent(divisor=DIVISOR)

    def test_quectel_link_and_identity(self):
        self.setup_cellular(maker="Quectel", pon="up")
        modem, commands, agent = self.start(cellular_conf(), {"ttyUSB3": "OK", "ttyUSB2": "OK"})
        commands.wait_line(lambda l: "pellorModemData" in l, 60)
        self.assertEqual(first_of(commands.lines(), "pellorModemData", "IoTConnectionStatus"), modem_data())
        agent.wait_log(r"MODEM MANUFACTURER \[Quectel\]", 5)
        agent.wait_log(r"Gateway board configured with QUECTEL Modem", 5)

        self.assertEqual([r["command"] for r in modem.commands()], ["AT", "AT", "AT+CGSN", "AT+CCID", "AT+IMEISV"])
        self.assertEqual([r["port"] for r in modem.commands()], ["ttyUSB3", "ttyUSB2", "ttyUSB2", "ttyUSB2", "ttyUSB2"])
        peer = read(PEER).splitlines()
        self.assertEqual([l for l in peer if "dev/tty" in l], ["/dev/ttyUSB3", "/dev/ttyUSB3"])
        self.assertEqual(len(peer), 8)
        self.assertEqual(read(CHAT), DELIVERED_CHAT + BOTH_LINES)
        self.assertEqual(self.pon_calls(), [("/etc/ppp/peers", "provider_korvex")])
        self.assertEqual(self.mmcli_calls(), ["-m 0 --disable"])
        self.assertRegex(self.default_route(), r"^default dev ppp0 ")
        for gone, there in zip(MM_FILES, MM_DISABLED):
            self.assertFalse(os.path.exists(gone), gone)
            self.assertTrue(os.path.exists(there), there)
        self.assertIsNotNone(self.modem_manager.wait(10))
        for tool in ("pon", "poff"):
            self.assertTrue(os.access("/usr/bin/" + tool, os.X_OK), tool)
        self.assertEqual(agent.log.count("Interface ppp0 was found"), 1)

    def dial_line_alone(self, apn, dialin):
        """The chat script gets the dial line alone; a port answering without OK after the data port
        becomes the AT port while ppp0 is up."""
        self.setup_cellular(maker="Quectel", pon="up")
        self.ppp_up()
        modem, commands, agent = self.start(cellular_conf(apn, dialin), {"ttyUSB3": "OK", "ttyUSB2": "ERROR"})
        commands.wait_line(lambda l: "pellorModemData" in l, 60)
        self.assertEqual(read(CHAT), DELIVERED_CHAT + DIAL_ONLY)
        self.assertEqual(first_of(commands.lines(), "pellorModemData", "IoTConnectionStatus"), modem_data())
        self.assertEqual([r["port"] for r in modem.commands() if r["command"] == "AT+CGSN"], ["ttyUSB2"])
        agent.wait_log(r"ppp0 interface is up$", 5)
        return agent

    def test_dial_line_alone_without_dial_number(self):
        agent = self.dial_line_alone("internet", "")
        self.assertEqual(agent.log.count("holds characters a chat script cannot carry"), 0)

    def test_dial_line_alone_with_a_quote_in_the_apn(self):
        agent = self.dial_line_alone('inter"net', "*99#")
        self.assertEqual(agent.log.count(r'APN \[inter"net\] holds characters a chat script cannot carry'), 1)

    def test_no_modem_and_no_maker_file(self):
        self.setup_cellular(maker=None, pon="fail")
        _, commands, agent = self.start(cellular_conf())
        commands.wait_line(lambda l: "pellorModemData" in l, 60)
        agent.wait_log(r"MODEM is not Configured\.\.\. Check if modem is connected\.$", 5)
        lines = commands.lines()
        status = first_of(lines, "IoTConnectionStatus")
        self.assertRegex(status, r'^\{"event":"IoTConnectionStatus","timestamp":\d+,"status":"5"\}$')
        self.assertLess(lines.index(status), lines.index(modem_data("", "")))
        self.assertEqual(self.pon_calls(), [("/etc/ppp/peers", "provider_korvex")] * 5)
        self.assertEqual(agent.log.count("Interface ppp0 was not found"), 5)
        self.assertEqual(self.default_route(), "")
        # Without a data port the peer file's device lines were left as delivered.
        self.assertEqual([l for l in read(PEER).splitlines() if "dev/tty" in l][0], "/dev/ttyUSB0")


class CellularReportTest(CloudMixin, ModemMixin, AgentTest):
    def test_signal_level_goes_with_the_network_report(self):
        self.setup_cellular(maker="Quectel", pon="up")
        self.start_modem({"ttyUSB3": "OK", "ttyUSB2": "OK"})
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3, fryer_conf=cellular_conf())
        self.setup_cloud()
        agent = self.start_connected_agent(divisor=DIVISOR, timeout=60)
        commands.wait_line(lambda l: '"Signal Str":"4"' in l, 30)
        self.assertIn(modem_data(signal="4"), commands.lines())
        _, (topic, report) = self.wait_message(lambda m: m[0] == SHADOW_TOPIC and "imeiNumber" in m[1], 30)
        self.assertIn('"networkType":"3"', report)
        self.assertIn('"signalStrengthValue": "4"', report)
        self.assertIn('"simCardNumber":"%s","imeiNumber":"%s","imeiSVNumber":"NA"' % (ICCID, IMEI), report)
        agent.wait_log(r"Connection Status : ONLINE", 5)
        self.assertEqual(subprocess.run(["ip", "-4", "-o", "addr", "show", "ppp0"], capture_output=True,
                                        text=True).stdout.split()[3], PPP_ADDRESS + "/32")


if __name__ == "__main__":
    gwtest.main()
