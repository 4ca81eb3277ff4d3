#!/usr/bin/python3
"""cloudagent's answer to the service tester's request (vettorMsgRecieved), byte for byte: on
Ethernet the NULL items and wlan0's address, then the HEARTH LINE and ping texts, connected and
after a failed pre-check; on a cellular gateway the common data and the signal data gathered from
the scripted Quectel and Telit modems, every text valid JSON."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from modem_support import MONI, TELIT_REPLIES, ModemMixin, cellular_conf  # noqa: E402

REQUEST = '{"event":"vettorMsgRecieved"}'
NULLS = ('{"event":"pellorVettorCommonData", "MODEM_MANUFACTURER=":"NULL",\n"CCI=":"NULL",\n"SIMSTATUS=":"NULL",\n'
         '"MODEM_SERIAL_NUMBER=":"NULL",\n"MODEM_MODEL_NUMBER=":"NULL",\n"INTERNATIONAL_SIM_NUMBRER=":"NULL",\n'
         '"IMEI=":"NULL",\n"MODEM_FIRMWARE_VERSION=":"NULL",\n"APN=":"NULL",\n"SIGNAL_STRENGTH=":"NULL",\n'
         '"IP_ADDRESS=":"192.0.2.7"\n}')
CONNECTED = ('{"event":"pellorVettorHearthLnData", "HEARTH_LINE_RESULTS=":"HEARTH_LINE_CONNECTED"}',
             '{"event":"pellorVettorPingData", "PING_RESULTS=":"INTERNET_ALIVE"}')
NOT_CONNECTED = ('{"event":"pellorVettorHearthLnData", "HEARTH_LINE_RESULTS=":"HEARTH_LINE_NOT_CONNECTED"}',
                 '{"event":"pellorVettorPingData", "PING_RESULTS=":"INTERNET_NOT_ALIVE"}')
QUECTEL_COMMON = ('{"event":"pellorVettorCommonData", "MODEM_MANUFACTURER=":"Quectel",\n'
                  '"CCI=":"89014103211118510720",\n"SIMSTATUS=":"0,1",\n"MODEM_SERIAL_NUMBER=":"356938035643809",\n'
                  '"MODEM_MODEL_NUMBER=":"EG25",\n"INTERNATIONAL_SIM_NUMBRER=":"310410123456789",\n'
                  '"IMEI=":"356938035643809",\n"MODEM_FIRMWARE_VERSION=":"EG25GGBR07A08M2G",\n"APN=":"internet",\n'
                  '"SIGNAL_STRENGTH=":"17",\n"IP_ADDRESS=":"203.0.113.9"\n}')
QUECTEL_SIGNAL = '{"event":"pellorVettorSignalData", \n"RSRP=":"-81",\n"RSRQ=":"-10"\n}'


class TesterMixin:
    def ask(self, commands, count, timeout=60):
        """The tester texts the agent sends for one request."""
        start = len(commands.lines())
        self.send_event(REQUEST)
        texts = lambda: [l for l in commands.lines()[start:] if "pellorVettor" in l]  # noqa: E731
        self.wait_until(lambda: len(texts()) >= count, timeout, "%d tester texts" % count)
        return texts()

    def assert_json(self, texts):
        for text in texts:
            json.loads(text)


class EthernetTesterTest(TesterMixin, CloudMixin, AgentTest):
    def test_null_items_then_hearth_line_and_ping(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        subprocess.run(["ip", "addr", "flush", "dev", "wlan0"], check=True)
        subprocess.run(["ip", "addr", "add", "192.0.2.7/24", "dev", "wlan0"], check=True)
        agent = self.start_connected_agent()
        self.assertEqual(self.ask(commands, 3), [NULLS, *CONNECTED])

        # The cloud goes away: after the failed pre-check both results turn.
        self.set_cloud(online=False)
        self.broker.stop()
        i, _ = agent.wait_log(r"No Network available - retry$", 120)
        texts = self.ask(commands, 3)
        self.assertEqual(texts, [NULLS, *NOT_CONNECTED])
        self.assert_json(texts)
        self.assertEqual(agent.log.count("AT\\+"), 0)


class CellularTesterTest(TesterMixin, ModemMixin, AgentTest):
    def start_cellular(self, maker="Quectel", replies=None):
        self.setup_cellular(maker=maker, pon="up")
        modem = self.start_modem({"ttyUSB3": "OK", "ttyUSB2": "OK"}, *([replies] if replies else []))
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3, fryer_conf=cellular_conf())
        agent = self.start_agent(divisor=50)
        self.wait_agent_ready(agent, 60)
        return modem, commands

    def test_quectel_common_and_signal_data(self):
        modem, commands = self.start_cellular()
        start = len(modem.commands())
        texts = self.ask(commands, 4)
        self.assertEqual(texts, [QUECTEL_COMMON, QUECTEL_SIGNAL, *NOT_CONNECTED])
        self.assert_json(texts)
        self.assertEqual([r["command"] for r in modem.commands()[start:]],
                         ["AT+GMI", "AT+QCCID", "AT+QSIMSTAT?", "AT+GSN", "AT+GMM", "AT+CIMI", "AT+CGSN", "AT+GMR",
                          "AT+CGDCONT?", "AT+CSQ", "AT+GMI", "AT+QSPN", "AT+QCSQ"])

    def test_telit_signal_data(self):
        _, commands = self.start_cellular("Telit", TELIT_REPLIES)
        texts = self.ask(commands, 4)
        self.assert_json(texts)
        common, signal = json.loads(texts[0]), json.loads(texts[1])
        self.assertEqual(common["MODEM_MANUFACTURER="], "Telit")
        self.assertEqual(common["CCI="], "89390100002520001234")
        self.assertEqual(common["SIMSTATUS="], "2,1")
        self.assertEqual(signal, {"event": "pellorVettorSignalData", "RSRP=": "-95", "RSRQ=": "-10",
                                  "SIGNAL_STRENGTH=": "AT#MONI\t\t\t" + MONI + "\t\t\t\tOK\t\t"})
        self.assertTrue(texts[1].endswith('",\n"RSRP=":"-95",\n"RSRQ=":"-10"\n}'), texts[1])
        self.assertEqual(texts[2:], list(NOT_CONNECTED))


if __name__ == "__main__":
    gwtest.main()
