#!/bin/bash
# run.sh BUILD_DIR [job_download.py options] - the job download's figures inside the test sandbox:
# the download rate of a 16 MiB file through the agent's job download (10 ms after each piece)
# beside curl's for the same file in the same run, the rate the pause alone allows, and the time of
# the MD5 check. Prints the figures. Needs root (77 otherwise).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh BUILD_DIR [--mib N] [--runs N]" >&2; exit 2; }
B=$(realpath "$1"); shift
[ -x "$B/tools/http_probe/http_probe" ] || { echo "run.sh: build http_probe in $B first" >&2; exit 2; }
W=$B/bench/job_download/run
rm -rf "$W"; mkdir -p "$W"
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) \
  "$HERE/../../tools/sandbox/sandbox.sh" "$W" /usr/bin/python3 "$HERE/job_download.py" "$@"
