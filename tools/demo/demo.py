#!/usr/bin/python3
"""The demo, run inside tools/sandbox/sandbox.sh: a private system bus, the fryer simulator on
the virtual CAN bus, canbridge on its embedded defaults, and cloudagent connected over mutual TLS
to a local mosquitto (test PKI) with a local provisioning service. Prints every event text
canbridge sends on the bus ("canbridge>") and every message the broker receives ("broker<"),
until Ctrl-C. A scene name typed on a line of its own (cook, error ...: the simulator's scenes)
plays that scene on the second UI.

  demo.py BUILD_DIR [SCENE]     SCENE: a named scene of the fryer simulator (scenes.SCENES)
"""
import os
import sys
import threading
import time

os.environ["GW_BUILD_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
import scenes  # noqa: E402  (tools/fryer_sim, on the path through gwtest)

# Two boards; the first one's vats change state now and then, so the model has news to tell.
FRYER = {
    "uis": [{}, {}],
    "periodic": [
        {"every": 7.0, "frames": ["01B#0004000400000000"]},
        {"every": 11.0, "frames": ["01B#0002000200000000"]},
        {"every": 13.0, "frames": ["022#00050020"]},
        {"every": 17.0, "frames": ["022#00040020"]},
    ],
}


def play_typed_scenes(sim):
    """Plays each scene named on standard input, on UI 2 (UI 1's vats change on their own)."""
    for line in sys.stdin:
        name = line.strip()
        if name in scenes.SCENES:
            print("scene> %s: %s" % (name, scenes.SCENES[name][0]), flush=True)
            sim.play_scene(name, ui=2, say=lambda note: print("scene> " + note, flush=True))
        elif name:
            print("scene> no scene %r; scenes: %s" % (name, ", ".join(sorted(scenes.SCENES))), flush=True)


class Demo(CloudMixin, AgentTest):
    """The test environment, used outside a test run."""

    def runTest(self):
        pass


def main():
    env = Demo()
    env.prepare("demo")
    try:
        env.write_agent_fixtures(mode=3, number_of_ui=2, version="1.2.3")
        env.setup_cloud()
        events = env.start_listener(own="")          # the agent owns the bus name; this only listens
        sim = env.start_sim(FRYER)
        if len(sys.argv) > 2:                        # a scene named on the command line
            sim.play_scene(sys.argv[2], ui=2, say=lambda note: print("scene> " + note, flush=True))
        canbridge = env.start_canbridge()
        print("canbridge is running (log: %s); event texts follow. Ctrl-C ends the demo." % canbridge.log.path,
              flush=True)
        print("Type a scene name and Enter to play it: %s" % ", ".join(sorted(scenes.SCENES)), flush=True)
        threading.Thread(target=play_typed_scenes, args=(sim,), daemon=True).start()
        agent = None
        shown_events = shown_broker = 0
        while canbridge.alive():
            # canbridge ends the agent when it first learns the fryer's software edition: start it after
            if agent is None and canbridge.log.find(r"Check the pending file availability")[1]:
                agent = env.start_agent()
                print("cloudagent is running (log: %s); what the broker receives follows." % agent.log.path,
                      flush=True)
            lines = events.lines()
            for line in lines[shown_events:]:
                print("canbridge> " + line, flush=True)
            shown_events = len(lines)
            messages = env.messages()
            for topic, payload in messages[shown_broker:]:
                print("broker< %s %s" % (topic, payload), flush=True)
            shown_broker = len(messages)
            time.sleep(0.2)
        print("canbridge ended with status %s" % canbridge.proc.returncode, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        env.cleanup()


if __name__ == "__main__":
    main()
