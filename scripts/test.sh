#!/bin/sh
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer and the
# test seams, and runs every test. Daemon tests run inside private namespaces (see tools/sandbox).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${GATEWAY_BUILD_DIR:-$here/build-test}
sh "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEWAY_SANITIZE=ON -DGATEWAY_TEST_HOOKS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
