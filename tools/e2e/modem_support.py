"""Helpers for the cloud agent's cellular end-to-end tests (inside the sandbox only, like gwtest):
the scripted modem of tools/modem_sim on a private /dev, the maker file on a tmpfs over /sys/bus
(sysfs cannot be written), the delivered PPP files with the stand-in pon (it records its folder
and arguments and brings ppp0 up, or fails), an mmcli stand-in on PATH, ModemManager's files and
a process named ModemManager.

    class T(ModemMixin, AgentTest):
        def test_x(self):
            self.setup_cellular(maker="Quectel", pon="up")
            modem = self.start_modem({"ttyUSB3": "OK", "ttyUSB2": "OK"}, QUECTEL_REPLIES)
            commands = self.start_command_listener()
            self.write_agent_fixtures(fryer_conf=cellular_conf())
            agent = self.start_agent(divisor=50)
"""
import os
import shutil
import subprocess
import sys

import gwtest

MODEM_SIM_DIR = os.path.join(gwtest.SOURCE_DIR, "tools", "modem_sim")
sys.path.insert(0, MODEM_SIM_DIR)
from modem_sim import ERROR, SILENT, ModemSim, private_dev  # noqa: E402,F401  (re-exported)

STATE_DIR = "/run/modem_sim"                 # what the stand-ins record, and pon's orders
DELIVERED = gwtest.CAN_APP + "/config/modem"
PEER = "/etc/ppp/peers/provider_korvex"
CHAT = "/etc/chatscripts/korvex.chat"
MAKER = "/sys/bus/usb/devices/1-1/manufacturer"
MM_FILES = ("/usr/share/dbus-1/system-services/org.freedesktop.ModemManager1.service",
            "/etc/dbus-1/system.d/org.freedesktop.ModemManager1.conf", "/etc/init.d/S44modem-manager")
MM_DISABLED = ("/usr/share/dbus-1/system-services/org.freedesktop.ModemManager1.service.disabled",
               "/etc/dbus-1/system.d/org.freedesktop.ModemManager1.conf.disabled", "/etc/init.d/K44ModemManager")
PPP_ADDRESS = "203.0.113.9"

# Two lines name a device: the set-up writes the data port into both.
DELIVERED_PEER = ("# the gateway's LTE link\n/dev/ttyUSB0\n115200\nnoauth\nusepeerdns\npersist\n"
                  "# data port, e.g. /dev/ttyACM0\nconnect \"/usr/sbin/chat -v -f /etc/chatscripts/korvex.chat\"\n")
DELIVERED_CHAT = "ABORT 'BUSY'\nABORT 'NO CARRIER'\nTIMEOUT 30\n'' AT\nOK ATZ\n"

IMEI = "356938035643809"
ICCID = "89014103211118510720"
QUECTEL_REPLIES = {
    "AT+GMI": "Quectel", "AT+CGSN": IMEI, "AT+CCID": "+CCID: " + ICCID, "AT+IMEISV": ERROR,
    "AT+QCCID": "+QCCID: " + ICCID, "AT+QSIMSTAT?": "+QSIMSTAT: 0,1", "AT+GSN": IMEI, "AT+GMM": "EG25",
    "AT+CIMI": "310410123456789", "AT+GMR": "EG25GGBR07A08M2G",
    "AT+CGDCONT?": '+CGDCONT: 1,"IP","internet","0.0.0.0",0,0', "AT+CSQ": "+CSQ: 17,99",
    "AT+QSPN": '+QSPN: "CMCC","CMCC","",0,"46000"', "AT+QCSQ": '+QCSQ: "LTE",-52,-81,195,-10',
    "AT+CFUN=1,1": "",
}
MONI = "#MONI: Cc:222 Nc:01 RSRP:-95 RSRQ:-10 TAC:1A2B Id:01ABCDEF EARFCN:1300 PWR:-70dbm DRX:128"
TELIT_REPLIES = dict(QUECTEL_REPLIES, **{
    "AT+GMI": "Telit", "AT+CCID": "+CCID: 89390100002520001234", "AT#SIMDET?": "#SIMDET: 2,1", "AT+GMM": "LE910C4-EU",
    "AT+GMR": "25.21.660", "AT#MONI": MONI})


def cellular_conf(apn="internet", dialin="*99#"):
    return {"NETWORK_MODE": "CELLULAR", "APN": apn, "DIALIN": dialin}


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def remove(path):
    if os.path.lexists(path):
        os.unlink(path)


class ModemMixin:
    def setup_cellular(self, maker="Quectel", pon="up", modem_manager=True, peer=DELIVERED_PEER, chat=DELIVERED_CHAT):
        """The board's side of a cellular gateway. maker None: no maker file; pon "up" or "fail"."""
        private_dev()
        if not os.path.ismount("/sys/bus"):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "gwtest-sysbus", "/sys/bus"], check=True)
        remove(MAKER)
        if maker is not None:
            write(MAKER, maker + "\n")
        shutil.rmtree(STATE_DIR, ignore_errors=True)
        os.makedirs(STATE_DIR)
        self.set_pon(pon)
        os.makedirs(DELIVERED, exist_ok=True)
        for tool in ("pon", "poff"):
            shutil.copy(os.path.join(MODEM_SIM_DIR, tool), os.path.join(DELIVERED, tool))
            remove("/usr/bin/" + tool)
        shutil.copy(os.path.join(MODEM_SIM_DIR, "mmcli"), "/usr/bin/mmcli")
        write(DELIVERED + "/provider_korvex", peer)
        write(DELIVERED + "/korvex.chat", chat)
        for d in ("/etc/ppp", "/etc/chatscripts"):
            shutil.rmtree(d, ignore_errors=True)
        for path in MM_FILES + MM_DISABLED:
            remove(path)
        subprocess.run(["ip", "link", "del", "ppp0"], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "route", "del", "default"], stderr=subprocess.DEVNULL)
        self.modem_manager = None
        if modem_manager:
            for path in MM_FILES:
                write(path, "<busconfig/>\n" if path.endswith(".conf") else "#!/bin/sh\n")
            os.symlink("/bin/sleep", STATE_DIR + "/ModemManager")   # its process name is the link's
            self.modem_manager = self.spawn([STATE_DIR + "/ModemManager", "3600"], "ModemManager")

    def set_pon(self, mode):
        write(STATE_DIR + "/pon.mode", mode + "\n")

    def ppp_up(self, address=PPP_ADDRESS):
        """ppp0 as pppd leaves it: a point-to-point device, up, with its address."""
        for argv in (["ip", "tuntap", "add", "dev", "ppp0", "mode", "tun"],
                     ["ip", "addr", "replace", address + "/32", "dev", "ppp0"], ["ip", "link", "set", "ppp0", "up"]):
            subprocess.run(argv, check=True)

    def start_modem(self, ports, replies=QUECTEL_REPLIES):
        modem = ModemSim(ports, replies, record=os.path.join(self.dir, "modem.jsonl")).start()
        self.sims.append(modem)             # closed by the environment's clean-up
        return modem

    def pon_calls(self):
        """(working folder, arguments) of every pon run."""
        try:
            return [tuple(l.split("\t", 1)) for l in read(STATE_DIR + "/pon.calls").splitlines()]
        except FileNotFoundError:
            return []

    def mmcli_calls(self):
        try:
            return read(STATE_DIR + "/mmcli.calls").splitlines()
        except FileNotFoundError:
            return []

    def default_route(self):
        return subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout.strip()


__all__ = ["ModemMixin", "ModemSim", "ERROR", "SILENT", "QUECTEL_REPLIES", "TELIT_REPLIES", "MONI", "IMEI", "ICCID",
           "DELIVERED_PEER", "DELIVERED_CHAT", "PEER", "CHAT", "MM_FILES", "MM_DISABLED", "PPP_ADDRESS",
           "cellular_conf", "read"]
