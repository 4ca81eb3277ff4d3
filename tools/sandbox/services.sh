# services.sh - source it inside sandbox.sh (shell tests, the benchmark, manual debugging).
# Each start_* returns only when the service is ready and sets <NAME>_PID.
# The Python tests use tools/e2e/gwtest.py, which starts the same services the same way.
GW_SANDBOX_DIR=${GW_SANDBOX_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
GW_TOOLS_DIR=$(cd "$GW_SANDBOX_DIR/.." && pwd)

_now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# _wait_for TIMEOUT_MS PID CMD...: poll CMD every 10 ms until it succeeds; fail if PID dies.
_wait_for() {
  local end=$(( $(_now_ms) + $1 )) pid=$2; shift 2
  until "$@" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "service $pid died" >&2; return 1; }
    [ "$(_now_ms)" -lt "$end" ] || { echo "timeout waiting: $*" >&2; return 1; }
    sleep 0.01
  done
}

start_bus() {        # start_bus RUNDIR -> exports DBUS_SYSTEM_BUS_ADDRESS, sets BUS_PID
  local d=$1; mkdir -p "$d"; rm -f "$d/system_bus_socket"; : > "$d/bus.addr"
  dbus-daemon --config-file="$GW_SANDBOX_DIR/test-system-bus.conf" --address="unix:path=$d/system_bus_socket" \
    --nofork --nopidfile --print-address=3 --nosyslog 3>"$d/bus.addr" >"$d/bus.log" 2>&1 &
  BUS_PID=$!
  _wait_for 5000 "$BUS_PID" test -s "$d/bus.addr" || return 1     # written once it listens
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$d/system_bus_socket"
}
wait_bus_name() {    # wait_bus_name NAME [TIMEOUT_MS]: until NAME has an owner on the test bus
  local end=$(( $(_now_ms) + ${2:-5000} ))
  until dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'; do
    [ "$(_now_ms)" -lt "$end" ] || { echo "timeout waiting for bus name $1" >&2; return 1; }
    sleep 0.01
  done
}
start_listener() {   # start_listener BUILD_DIR OUTFILE [dbus_listen options] -> LISTENER_PID
  local b=$1 out=$2; shift 2; : > "$out"
  "$b/tools/dbus_listen/dbus_listen" --out "$out" "$@" 2>"$out.err" &
  LISTENER_PID=$!
  _wait_for 5000 "$LISTENER_PID" grep -q '^READY' "$out.err"
}
start_sim() {        # start_sim RUNDIR [fryer_sim options] -> SIM_PID; frames canbridge writes in RUNDIR/frames.jsonl
  local d=$1; shift; mkdir -p "$d"; : > "$d/sim.out"
  /usr/bin/python3 "$GW_TOOLS_DIR/fryer_sim/fryer_sim.py" --record "$d/frames.jsonl" --stats "$d/stats.json" "$@" \
    >"$d/sim.out" 2>"$d/sim.log" &
  SIM_PID=$!
  _wait_for 5000 "$SIM_PID" grep -q '^READY' "$d/sim.out"
}
