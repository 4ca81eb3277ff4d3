#!/usr/bin/python3
"""Stand-in for an outside tool in the end-to-end tests (ping, nmcli, iwconfig, hwclock ...).

It is reached through a link named after the tool, in a folder put first on PATH for the daemon
under test. Every call appends its arguments, as one JSON list, to $GW_STANDIN_DIR/<tool>.calls,
then plays the first rule of $GW_STANDIN_DIR/<tool>.json (a JSON list) that matches:
  {"args": [...], "stdout": "...", "stderr": "...", "rc": 0}
A rule without "args" matches every call. No rule file, or no matching rule: no output, status 0.
The rule file is read at every call, so a test changes the tool's answers while the daemon runs.
"""
import json
import os
import sys


def main():
    tool = os.path.basename(sys.argv[0])
    folder = os.environ.get("GW_STANDIN_DIR")
    if not folder:
        sys.stderr.write("%s stand-in: GW_STANDIN_DIR is not set\n" % tool)
        return 126
    args = sys.argv[1:]
    with open(os.path.join(folder, tool + ".calls"), "a") as calls:
        calls.write(json.dumps(args) + "\n")
    try:
        with open(os.path.join(folder, tool + ".json")) as f:
            rules = json.load(f)
    except FileNotFoundError:
        rules = []
    for rule in rules:
        if "args" in rule and rule["args"] != args:
            continue
        sys.stdout.write(rule.get("stdout", ""))
        sys.stdout.flush()
        sys.stderr.write(rule.get("stderr", ""))
        return int(rule.get("rc", 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
