#!/bin/sh
# Installs the dependencies, builds, and runs canbridge against the fryer simulator on the
# virtual CAN bus and a private system bus, and cloudagent against a local broker with mutual
# TLS, inside the sandbox, printing every event text canbridge sends and every message the
# broker receives until Ctrl-C.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${GATEWAY_BUILD_DIR:-$here/build-demo}
sh "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target canbridge cloudagent dbus_listen mq_tool
exec bash "$here/tools/sandbox/sandbox.sh" "$build/demo-sandbox" /usr/bin/python3 "$here/tools/demo/demo.py" "$build" "$@"
