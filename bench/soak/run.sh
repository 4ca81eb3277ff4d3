#!/bin/bash
# run.sh BUILD_DIR [soak.py options] - the fault soak inside the test sandbox: the simulated fryer
# produces events while cloudagent is killed at random, mosquitto and canbridge are restarted,
# the bus daemon is restarted once and the store's file system fills once; then every event
# canbridge sent while an agent ran must have reached the broker. Prints the figures, then checks
# that no secret reached a log. Needs root (77 otherwise). Not part of CI (30 minutes by default).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--minutes N] [--seed N]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "SKIP: the soak needs root (the test sandbox)"; exit 77; }
B=$(realpath "$1"); shift
for t in can_app/canbridge cloud_agent/cloudagent tools/dbus_listen/dbus_listen; do
  [ -x "$B/$t" ] || { echo "run.sh: build canbridge, cloudagent and dbus_listen in $B first" >&2; exit 2; }
done
OUT=$B/bench/soak
W=$OUT/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/soak.py" "$@"
rc=$?
/usr/bin/python3 "$HERE/../../tools/e2e/secrets_check.py" "$OUT" || rc=1
exit $rc
