"""Helpers of the update-side end-to-end tests: the unpack stand-in, zip fixtures (links
included), controller images, the transfer driver and stand-in processes.

    class T(UpdateMixin, GatewayTest): ...
        self.install_unzip()
        self.write_zip("ControllerSoftware.zip", {"Main_UIB_v2.BIN": b"...", "x_vib.bin": Link("/etc/hostname")})
        drv = self.run_driver("send", path, "4")        # ft_driver, its log and "result N"
"""
import os
import shutil
import stat
import zipfile

import gwtest
from gwtest import BUILD_DIR, CAN_APP, SOURCE_DIR

FT_DRIVER = os.path.join(BUILD_DIR, "tools", "ft_driver", "ft_driver")
HANDOFF = CAN_APP + "/fileUploadDownload"
UNPACK = CAN_APP + "/tempFileDownload"
UNZIP_STAND_IN = os.path.join(SOURCE_DIR, "tools", "stand_ins", "unzip.sh")
STOPPED_PROCESSES = ("monitor_aws_can_pms", "process_health", "cloudagent")


class Link:
    """A zip entry that unpacks as a symbolic link to target."""

    def __init__(self, target):
        self.target = target


class Folder:
    """A zip entry that unpacks as a folder holding the given files."""

    def __init__(self, files):
        self.files = files


def image(body=b"", total_crc="00BEEF"):
    """Controller image bytes; with a "TOTAL CRC" line whose number stands 18 characters past its
    "T" when total_crc is given (None: no such line)."""
    head = b"IMAGE HEADER\n"
    if total_crc is not None:
        head += b"TOTAL CRC" + b" : 0x".ljust(9) + total_crc.encode() + b"\n"
    return head + body


def make_zip(path, entries):
    """entries: name -> bytes, Link or Folder, in order."""
    with zipfile.ZipFile(path, "w") as z:
        for name, value in entries.items():
            if isinstance(value, Link):
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, value.target)
            elif isinstance(value, Folder):
                for inner, content in value.files.items():
                    z.writestr(name.rstrip("/") + "/" + inner, content)
            else:
                z.writestr(name, value)


class Driver(gwtest.Daemon):
    name = "ft_driver"

    def result(self, timeout):
        self.wait_exit(timeout)
        i, line = self.log.find(r"^result -?\d+$")
        if line is None:
            raise AssertionError("ft_driver printed no result; last lines:\n" + self.log.tail())
        return int(line.split()[1])


class UpdateMixin:
    def install_unzip(self):
        os.makedirs(CAN_APP + "/script", exist_ok=True)
        shutil.copy(UNZIP_STAND_IN, CAN_APP + "/script/unzip.sh")
        os.chmod(CAN_APP + "/script/unzip.sh", 0o755)

    def hand_off_package(self, entries):
        """ControllerSoftware.zip and its marker, as the cloud agent leaves them."""
        make_zip(HANDOFF + "/ControllerSoftware.zip", entries)
        open(HANDOFF + "/controllerSwAvail.txt", "w").close()

    def folder(self, path):
        return sorted(os.listdir(path))

    def run_driver(self, *args, name="ft_driver"):
        if not os.access(FT_DRIVER, os.X_OK):
            raise AssertionError("ft_driver is not built: " + FT_DRIVER)
        p = self.spawn([FT_DRIVER] + list(args), name)
        return Driver(p, os.path.join(self.dir, name + ".out"))

    def start_stand_ins(self):
        """sleep copies named as the processes a transfer stops; returns name -> Popen."""
        procs = {}
        for name in STOPPED_PROCESSES:
            path = os.path.join(self.dir, name)
            shutil.copy("/bin/sleep", path)
            procs[name] = self.spawn([path, "300"], "stand_in_" + name)
        return procs

    def started_canbridge(self, config=None, divisor=None):
        """Listener, simulator and canbridge, returned once start-up is complete."""
        listener = self.start_listener()
        sim = self.start_sim(config)
        self.write_fixtures()
        cb = self.start_canbridge(divisor=divisor)
        cb.wait_log(r"Check the pending file availability", 60)
        return listener, sim, cb


def frames(sim, start=0, ids=None):
    """The texts of the frames written to the bus from record index start on."""
    return [r["text"] for r in sim.records(start) if ids is None or r.get("id") in ids]
