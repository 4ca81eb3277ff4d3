#!/bin/bash
# run_mqtt_e2e.sh WORKDIR BUILD_DIR - what CTest calls for the MQTT layer's end-to-end tests:
# tools/sandbox/run_e2e.sh runs this script again inside the sandbox (stage "inside"), which makes
# the test PKI, maps the bench host names and starts the test program; the program starts and
# stops its own broker. Exit 77 = skipped (not root / no namespaces).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  [ $# -eq 2 ] || { echo "usage: run_mqtt_e2e.sh WORKDIR BUILD_DIR" >&2; exit 2; }
  exec "$HERE/../sandbox/run_e2e.sh" "$1" "$2" "$HERE/run_mqtt_e2e.sh" --inside
fi
[ "${GW_SANDBOX:-}" = 1 ] || { echo "SKIP: runs only inside tools/sandbox/sandbox.sh"; exit 77; }
set -e
D=$GW_SANDBOX_ROOT/mqtt
"$HERE/../pki/mkpki.sh" "$D/pki"
. "$HERE/broker.sh"
set_bench_hosts
# The system store trusts the rogue CA here: the client must trust its root CA file only.
cp "$D/pki/rogue-ca.crt" /etc/ssl/certs/ca-certificates.crt
ln -sf ca-certificates.crt "/etc/ssl/certs/$(openssl x509 -hash -noout -in "$D/pki/rogue-ca.crt").0"
"$HERE/mosquitto_conf.sh" "$D/pki" 8883 "$D" > "$D/mosquitto.conf"
export MQTT_E2E_DIR=$D
exec "$GW_BUILD_DIR/tests/mqtt_e2e/mqtt_layer_e2e_tests"
