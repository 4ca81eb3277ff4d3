#!/bin/bash
# run_e2e.sh WORKDIR BUILD_DIR CMD [ARGS...] - what CTest calls for each end-to-end test:
# runs CMD inside sandbox.sh with a fresh WORKDIR, then checks that the real machine is untouched
# and that nothing is left running. Exit 77 = skipped (not root / no namespaces); else CMD's status,
# or 1 when a host check fails.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo "usage: run_e2e.sh WORKDIR BUILD_DIR CMD [ARGS...]" >&2; exit 2; }
W=$1 B=$(realpath "$2"); shift 2
[ "$(id -u)" = 0 ] || { echo "SKIP: end-to-end tests need root (mount/net/pid/ipc namespaces)"; exit 77; }
rm -rf "$W"; mkdir -p "$W"; W=$(realpath "$W")
snap() {
  md5sum /etc/resolv.conf /etc/hosts /etc/hostname 2>&1; hostname
  ip route; ip -o addr | awk '{print $2, $3, $4}'
  ls -lA /opt /media /home /mnt /usr/bin /usr/sbin /tmp/wdt /run/vcan /etc/init.d 2>&1
}
before=$(snap)
GW_BUILD_DIR=$B GW_SOURCE_DIR=$(cd "$HERE/../.." && pwd) "$HERE/sandbox.sh" "$W" "$@"; rc=$?
[ "$rc" = 77 ] && exit 77
after=$(snap)
if [ "$before" != "$after" ]; then
  echo "FAIL: the real machine changed:"; diff <(echo "$before") <(echo "$after"); rc=1
fi
if pgrep -f -- "$W/" >/dev/null; then        # daemons' command lines name files under $W/
  echo "FAIL: processes left behind:"; pgrep -af -- "$W/"; rc=1
fi
exit "$rc"
