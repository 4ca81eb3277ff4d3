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
# Unit tests work in their own temporary folders and semaphore names and remove them: a name the
# run leaves in /tmp (mkdtemp's NAME_XXXXXX form) or in /dev/shm fails it.
leftovers() { { ls -A /tmp | grep -E '^[A-Za-z]+(_[A-Za-z]+)*_[A-Za-z0-9]{6}$'; ls -A /dev/shm; } | sort; }
leftovers >"$build/host-names.before"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
leftovers | comm -13 "$build/host-names.before" - >"$build/host-names.left"
if [ -s "$build/host-names.left" ]; then
    echo "test.sh: the tests left these names in /tmp or /dev/shm:" >&2
    cat "$build/host-names.left" >&2
    status=1
fi
exit "$status"
