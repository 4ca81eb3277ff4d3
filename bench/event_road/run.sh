#!/bin/bash
# run.sh BUILD_DIR [event_road.py options] - the road of a fryer event to the broker, inside the test
# sandbox: CAN frame to broker latency over 200 events, then the drain rate of a 1,000-event backlog
# stored during a broker outage. Prints the figures. Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--events N] [--backlog N]" >&2; exit 2; }
B=$(realpath "$1"); shift
for t in can_app/canbridge cloud_agent/cloudagent tools/dbus_listen/dbus_listen; do
  [ -x "$B/$t" ] || { echo "run.sh: build canbridge, cloudagent and dbus_listen in $B first" >&2; exit 2; }
done
W=$B/bench/event_road/${BENCH_RUN:-run}
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/event_road.py" "$@"
