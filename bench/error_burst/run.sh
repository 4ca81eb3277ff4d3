#!/bin/bash
# run.sh BUILD_DIR [error_burst.py options] - bursts of UI_ERROR_REPORT frames into canbridge, inside
# the test sandbox: 1,000 reports of one error, then 1,000 distinct errors. Prints the figures.
# Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--count N] [--gap S]" >&2; exit 2; }
B=$(realpath "$1"); shift
[ -x "$B/can_app/canbridge" ] || { echo "run.sh: build canbridge and dbus_listen in $B first" >&2; exit 2; }
W=$B/bench/error_burst/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/error_burst.py" "$@"
