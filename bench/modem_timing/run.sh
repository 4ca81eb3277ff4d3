#!/bin/bash
# run.sh BUILD_DIR [modem_timing.py options] - the cellular modem's timings, inside the test sandbox
# against the scripted modem: the service tester's answer on Ethernet and cellular, and the start to
# the first connection status with and without a modem, real waits. Prints the figures. Needs root.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--requests N]" >&2; exit 2; }
B=$(realpath "$1"); shift
for t in cloud_agent/cloudagent tools/dbus_listen/dbus_listen; do
  [ -x "$B/$t" ] || { echo "run.sh: build cloudagent and dbus_listen in $B first" >&2; exit 2; }
done
W=$B/bench/modem_timing/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/modem_timing.py" "$@"
