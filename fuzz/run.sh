#!/bin/bash
# Runs every fuzz target for SECONDS (several at once), starting from its seed corpus and the
# inputs that once found a fault, and prints per target: executions, coverage (edges), the
# corpus size and the faults found. Builds the fuzz build (clang-14) first when needed.
#   fuzz/run.sh SECONDS [TARGET...]
# Settings: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (targets at once), FUZZ_RUNS (stop
# a target after that many executions), FUZZ_OUT (corpora, logs and faults; default
# FUZZ_BUILD_DIR/fuzz-out). As root each target runs in a private mount namespace whose /tmp and
# /dev/shm are fresh tmpfs, so nothing it writes reaches the host, even when it ends on a fault.
# Exit status 1 when a target found a fault.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
out=${FUZZ_OUT:-$build/fuzz-out}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores > 16 ? 8 : (cores + 1) / 2 ))}
runs=${FUZZ_RUNS:--1}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGATEWAY_FUZZ=ON -DGATEWAY_TEST_HOOKS=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null

if [ $# -eq 0 ]; then
    set -- $(cd "$here/fuzz/targets" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
fi
mkdir -p "$out"

isolate=""
if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
    isolate=yes
fi

# One target: its own working corpus (seeded from the repository's), log and fault folder.
run_one() {
    name=$1
    program="$build/fuzz/fuzz_$name"
    [ -x "$program" ] || { echo "$name: not built" >"$out/$name.log"; return 0; }
    mkdir -p "$out/corpus/$name" "$out/faults/$name"
    set -- "$program" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 -max_len=8192 \
        -timeout=30 -rss_limit_mb=3072 -artifact_prefix="$out/faults/$name/" -close_fd_mask=1 \
        "$out/corpus/$name" "$here/fuzz/corpus/$name"
    [ -d "$here/fuzz/regressions/$name" ] && set -- "$@" "$here/fuzz/regressions/$name"
    if [ -n "$isolate" ]; then
        unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=1g,mode=1777 tmpfs /tmp &&
            mount -t tmpfs -o size=64m,mode=1777 tmpfs /dev/shm && exec "$@"' \
            sh "$@" >"$out/$name.log" 2>&1 || true
    else
        "$@" >"$out/$name.log" 2>&1 || true
    fi
}

pids=""
running=0
for name in "$@"; do
    run_one "$name" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n 2>/dev/null || wait
        running=$((running - 1))
    fi
done
wait

status=0
printf '%-24s %12s %8s %8s %7s\n' target executions edges corpus faults
for name in "$@"; do
    log="$out/$name.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corpus=$(ls "$out/corpus/$name" 2>/dev/null | wc -l)
    faults=$(ls "$out/faults/$name" 2>/dev/null | wc -l)
    printf '%-24s %12s %8s %8s %7s\n' "$name" "${execs:-?}" "${edges:-?}" "$corpus" "$faults"
    if [ "$faults" -gt 0 ] || [ -z "$execs" ]; then
        status=1
        echo "  $name: see $log and $out/faults/$name/" >&2
        grep -m3 -E '^SUMMARY|ERROR: libFuzzer|deadly signal' "$log" >&2 || true
    fi
done
exit $status
