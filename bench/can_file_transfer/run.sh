#!/bin/bash
# run.sh BUILD_DIR [can_file_transfer.py options] - 1 MiB sent to two boards and 1 MiB received
# from the fryer over the virtual CAN bus with ft_driver, inside the test sandbox. Prints the
# figures. Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--bytes N]" >&2; exit 2; }
B=$(realpath "$1"); shift
[ -x "$B/tools/ft_driver/ft_driver" ] || { echo "run.sh: build ft_driver in $B first" >&2; exit 2; }
W=$B/bench/can_file_transfer/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/can_file_transfer.py" "$@"
