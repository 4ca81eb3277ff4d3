#!/bin/bash
# run.sh BUILD_DIR [can_flood.py options] - canbridge beside a minimal floor reader under a flooded
# (4,000 and 16,000 frames/s, 30 s each, then 4,000 with store writes mixed in) and a quiet (60 s)
# virtual CAN bus, inside the test sandbox. Prints the figures. Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--rates FPS,FPS] [--seconds S] [--idle S] [--store-delay MS]" >&2; exit 2; }
B=$(realpath "$1"); shift
[ -x "$B/can_app/canbridge" ] && [ -x "$B/bench/can_floor" ] ||
  { echo "run.sh: build canbridge, dbus_listen and can_floor in $B first" >&2; exit 2; }
W=$B/bench/can_flood/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/can_flood.py" "$@"
