#!/usr/bin/python3
"""The simulator's named scenes, played into the real canbridge: each gives the events it
promises, so the demo's scenes show what they say (the error is cleared through a fast clock)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import SOURCE_DIR, GatewayTest, envelope  # noqa: E402

FRYER = {"uis": [{"vat": "full"}], "periodic": [{"every": 0.5, "frames": ["027#00"]}]}
COOKING = r'^\{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"cooking","logData":"8,4711,\d+,1,'
FILTER = r'^\{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"filterCycle","logData":"2,4711,\d+,1,'


class ScenesTest(GatewayTest):
    def play(self, name, *patterns):
        """Plays a scene and waits for the event lines, in order."""
        start = len(self.events.lines())
        self.sim.play_scene(name)
        for pattern in patterns:
            start, _ = self.events.wait_line(pattern, 15, start)
            start += 1

    def test_every_scene_gives_its_events(self):
        self.events = self.start_listener()
        self.sim = self.start_sim(FRYER)
        self.write_fixtures(number_of_ui=1)
        cb = self.start_canbridge(divisor=40)
        cb.wait_log(r"Check the pending file availability", 60)
        cb.wait_log(r"No Error to Clear$", 30)

        self.play("cook", COOKING + r"0,1,NUGGETS,1,66051,302,303,301,300,0,\d+\"\}$",
                  COOKING + r"0,1,NUGGETS,3,70,352,353,351,350,[2-4],\d+\"\}$")
        self.play("cancelled-cook", COOKING + r"\d+,0,FRIES,1,256,", COOKING + r"\d+,0,FRIES,0,0,")
        self.play("filtration", FILTER + r"15,1,", FILTER + r"15,2,[2-4],")
        self.play("disposal", FILTER + r"5,1,", r'"event":"disposeFiltration","logData":"3,4711,\d+,1,1,[2-4],',
                  FILTER + r"5,2,[2-4],")
        self.play("error", envelope("error", "4,4711,{EPOCH},1,41,1,1"))
        cb.wait_log(r"previous frypot status is OFF and current vat sttaus is READY", 15)
        self.events.wait_line(envelope("error", "4,4711,{EPOCH},1,41,1,0"), 30)

    def test_scenes_are_listed_on_the_command_line(self):
        out = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools/fryer_sim/fryer_sim.py"), "--scenes"],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        listed = [line.split()[0] for line in out.splitlines()]
        self.assertEqual(listed, sorted(listed))
        self.assertLessEqual({"cancelled-cook", "cook", "disposal", "error", "filtration"}, set(listed))


if __name__ == "__main__":
    gwtest.main()
