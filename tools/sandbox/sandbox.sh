#!/bin/bash
# sandbox.sh ROOT CMD [ARGS...]
# Runs CMD in new mount, network, PID, IPC and UTS namespaces (root only; exit 77 = skip otherwise):
#  * /etc /opt /media /var /run /tmp /home /usr /mnt (or $GW_OVERLAYS) are overlays: the real content shows
#    through, every write lands in ROOT/upper/<dir>. Fixtures may be put in ROOT/upper/<dir>/...
#    before the call; results can be read there afterwards.
#  * ROOT itself is passed through (writes under ROOT are real, even when ROOT is below /tmp).
#  * /dev/shm is a private tmpfs (named semaphores live there); the IPC namespace's message
#    queues are visible in /run/mqueue; fs.mqueue.msg_max is raised to 256 (the gateway's queues
#    hold 100 messages; the default limit is 10).
#  * Network: only lo (up) plus veth links named by $GW_IFACES (default "eth0 wlan0"); /sys is
#    mounted anew, so it shows these links only.
#  * CAP_SYS_TIME is dropped from the bounding set of everything inside: no test can set the clock.
#  * When CMD ends, or unshare is killed (CTest time-out), the kernel kills every process left inside.
# Inside, GW_SANDBOX=1 and GW_SANDBOX_ROOT=ROOT are exported. The exit status is CMD's.
set -euo pipefail
if [ "${GW_SANDBOX_STAGE:-}" != inner ]; then
  [ $# -ge 2 ] || { echo "usage: sandbox.sh ROOT CMD [ARGS...]" >&2; exit 2; }
  [ "$(id -u)" = 0 ] || { echo "SKIP: the sandbox needs root (mount/net/pid/ipc namespaces)" >&2; exit 77; }
  unshare --mount --net --pid --ipc --uts --fork true 2>/dev/null ||
    { echo "SKIP: this machine refuses new namespaces" >&2; exit 77; }
  mkdir -p "$1"
  exec unshare --mount --net --pid --ipc --uts --fork --kill-child --mount-proc --propagation private \
       env GW_SANDBOX_STAGE=inner "$0" "$@"
fi
unset GW_SANDBOX_STAGE
ROOT=$(realpath "$1"); shift
exec 9<"$ROOT"                   # handle on the real ROOT, taken before anything is covered
for d in ${GW_OVERLAYS:-etc opt media var run tmp home usr mnt}; do
  mkdir -p "$ROOT/upper/$d" "$ROOT/work/$d"
  mount -t overlay "gwtest-$d" -o "lowerdir=/$d,upperdir=$ROOT/upper/$d,workdir=$ROOT/work/$d" "/$d"
  case "$ROOT/" in "/$d/"*)      # ROOT lives below this overlay: put the real ROOT back on top
    mount --no-canonicalize --bind /proc/self/fd/9 "$ROOT" ;; esac
done
exec 9<&-
mount -t sysfs gwtest-sys /sys       # the sandbox's own network devices, not the machine's
mount -t tmpfs -o mode=1777 gwtest-shm /dev/shm
mkdir -p /run/mqueue && mount -t mqueue gwtest-mqueue /run/mqueue
echo 256 > /proc/sys/fs/mqueue/msg_max
hostname gwtest
ip link set lo up
for i in ${GW_IFACES-eth0 wlan0}; do
  ip link add "$i" type veth peer name "$i-peer"    # no 'dummy' driver on this kernel
  ip link set "$i-peer" up; ip link set "$i" up
done
export GW_SANDBOX=1 GW_SANDBOX_ROOT="$ROOT"
# bash stays PID 1 (it reaps orphans); the trailing exit keeps it from exec'ing CMD itself.
exec setpriv --bounding-set -sys_time -- /bin/bash -c '"$@"; exit $?' sandbox "$@"
