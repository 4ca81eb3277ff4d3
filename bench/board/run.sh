#!/bin/bash
# run.sh BUILD_DIR [BOARD_TREE] - the board build's footprint: the stripped sizes of both ARM
# programs in the board's install tree (default build-board/tree, made by scripts/build-board.sh),
# and, natively from BUILD_DIR (a build without sanitizers, e.g. MinSizeRel like the board's),
# canbridge's peak RSS and PSS after the can_flood run and cloudagent's after 10,000 events
# (about 12 minutes in all). Prints the figures and one summary line. Needs root (77 otherwise).
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [BOARD_TREE]" >&2; exit 2; }
B=$(realpath "$1")
T=${2:-$SRC/build-board/tree}
for f in "$T/opt/pellor/can_app/bin/canbridge" "$T/opt/pellor/cloudagent/bin/cloudagent"; do
  [ -f "$f" ] || { echo "run.sh: no $f: run scripts/build-board.sh first" >&2; exit 2; }
done
for t in can_app/canbridge cloud_agent/cloudagent tools/dbus_listen/dbus_listen; do
  [ -x "$B/$t" ] || { echo "run.sh: build canbridge, cloudagent and dbus_listen in $B first" >&2; exit 2; }
done
kib() { echo $(( ($(stat -c %s "$1") + 512) / 1024 )); }
cb_size=$(kib "$T/opt/pellor/can_app/bin/canbridge")
agent_size=$(kib "$T/opt/pellor/cloudagent/bin/cloudagent")
echo "stripped (armhf): canbridge $cb_size KiB, cloudagent $agent_size KiB"

W=$B/bench/board/run
rm -rf "$W"; mkdir -p "$W/agent"
"$SRC/bench/can_flood/run.sh" "$B" > "$W/flood.txt"
cat "$W/flood.txt"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$SRC "$SRC/tools/sandbox/sandbox.sh" "$W/agent" /usr/bin/python3 \
  "$HERE/agent_events.py" > "$W/agent.txt"
cat "$W/agent.txt"
field() { sed -n "s/.*$1 *: \([0-9]*\) kB.*/\1/p" "$2" | head -1; }
echo "board build: canbridge $cb_size KiB and cloudagent $agent_size KiB stripped;" \
     "natively canbridge peak RSS $(field 'canbridge peak RSS' "$W/flood.txt") kB," \
     "PSS $(field 'canbridge PSS' "$W/flood.txt") kB after can_flood;" \
     "cloudagent peak RSS $(field 'cloudagent peak RSS' "$W/agent.txt") kB," \
     "PSS $(field 'cloudagent PSS' "$W/agent.txt") kB after 10,000 events"
