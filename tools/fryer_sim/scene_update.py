"""Scene of the update side (registered in scenes.py as "controller-update"):

  controller-update   a menu update: once canbridge has finished its start-up requests, MENU.cbr
                      appears in the hand-off folder (as the cloud agent leaves it); the controller
                      acknowledges the notification, starts fetching and reports the menu done, so
                      canbridge sends the fileDownload event for the menu and withdraws the file.
"""
import os
import threading

HANDOFF = "/opt/pellor/can_app/fileUploadDownload"


def controller_update(sim, handoff=HANDOFF):
    sim.set(controller={"ack": True, "once": True, "on_notify": ["153#01", "156#000508"]})

    def hand_off():
        # the TPM status requests close canbridge's start-up
        if sim.wait_record(lambda r: r.get("id") == 0x177, 600)[1] is None:
            return
        os.makedirs(handoff, exist_ok=True)
        with open(os.path.join(handoff, "MENU.cbr"), "wb") as f:
            f.write(b"MENU scene: FRIES,NUGGETS\n")
        print("SCENE controller-update: MENU.cbr handed off", flush=True)

    threading.Thread(target=hand_off, name="scene-controller-update", daemon=True).start()

