#!/bin/sh
# fixCRfile.sh FILE - the agent's line-end step before a configuration package's fryer.conf is
# merged: carriage returns at line ends are removed, in place.
set -eu
[ $# -eq 1 ] && [ -f "$1" ] || { echo "fixCRfile.sh: give one file" >&2; exit 2; }
exec sed -i 's/\r$//' -- "$1"
