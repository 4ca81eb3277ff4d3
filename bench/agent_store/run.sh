#!/bin/bash
# run.sh BUILD_DIR [agent_road.py options] - a burst of 10,000 fryer events through canbridge into
# the cloud agent's log.db, then the agent's memory over 100,000 events, inside the test sandbox.
# Prints the figures. Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--burst N] [--burst-rate R] [--events N,M] [--rate R]" >&2; exit 2; }
B=$(realpath "$1"); shift
for t in can_app/canbridge cloud_agent/cloudagent tools/dbus_listen/dbus_listen; do
  [ -x "$B/$t" ] || { echo "run.sh: build canbridge, cloudagent and dbus_listen in $B first" >&2; exit 2; }
done
W=$B/bench/agent_store/${BENCH_RUN:-run}   # BENCH_RUN: a folder of its own for a run beside another
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/agent_road.py" "$@"
