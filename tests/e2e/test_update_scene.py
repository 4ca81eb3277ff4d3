#!/usr/bin/python3
"""The simulator's "controller-update" scene against the real canbridge: the menu is handed off,
announced, acknowledged and reported done, then withdrawn."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest, exact  # noqa: E402
from update_support import UpdateMixin, frames  # noqa: E402

MENU_DONE = '{"event":"fileDownload","type":"menu","fileType":"MENU","status":0}'


class SceneTest(UpdateMixin, GatewayTest):
    def test_the_controller_update_scene(self):
        listener = self.start_listener()
        sim = self.start_sim()
        sim.play_scene("controller-update")
        self.write_fixtures()
        self.start_canbridge()
        listener.wait_line(exact(MENU_DONE), 60)
        self.wait_frame(sim, "157#01", 30)
        self.assertEqual(frames(sim, 0, {0x1A2, 0x155, 0x157}), ["1A2#0010", "157#01"])



if __name__ == "__main__":
    gwtest.main()
