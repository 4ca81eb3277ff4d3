# broker.sh - source it inside tools/sandbox/sandbox.sh (after tools/sandbox/services.sh).
# start_broker RUNDIR PKIDIR [PORT=8883] [refusal listeners: any 4th argument]
#   -> BROKER_PID; config RUNDIR/mosquitto.conf, log RUNDIR/broker.log.
# The broker needs /etc/hosts to map mqtt.bench.test to 127.0.0.1 for clients that check names
# (set_bench_hosts does that inside the sandbox, where /etc is an overlay).
GW_BROKER_DIR=${GW_BROKER_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}

set_bench_hosts() {
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\tmqtt.bench.test api.bench.test other.bench.test\n' > /etc/hosts
}

start_broker() {
  local d=$1 pki=$2 port=${3:-8883}; mkdir -p "$d"
  "$GW_BROKER_DIR/mosquitto_conf.sh" "$pki" "$port" ${4:+"$d"} > "$d/mosquitto.conf" || return 1
  mosquitto -c "$d/mosquitto.conf" 2>"$d/broker.log" &
  BROKER_PID=$!
  # " running" comes after every listener is up and its TLS files are loaded; a listening port
  # alone is no proof (a key it cannot read makes it exit after opening the socket).
  _wait_for 5000 "$BROKER_PID" grep -q ' running$' "$d/broker.log"
}
