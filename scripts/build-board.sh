#!/bin/sh
# The board build (fresh Debian 12, as root): installs Debian's cross compiler for ARMv7 hard
# float and the armhf development packages of every library (multiarch), builds MinSizeRel with
# the project's warnings as errors, and packs the board's install tree into one archive:
#     build-board/fryer-gateway-armhf.tar.gz
# With --test it then runs the unit tests and the two end-to-end smokes under qemu-user.
# GATEWAY_BOARD_DIR moves the build folder.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${GATEWAY_BOARD_DIR:-$here/build-board}
run_tests=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        *) echo "usage: build-board.sh [--test]" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" != 0 ]; then
    echo "build-board.sh: run as root" >&2
    exit 1
fi

sh "$here/scripts/install-deps.sh"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    crossbuild-essential-armhf qemu-user-static ccache file \
    libstdc++6:armhf libjson-c-dev:armhf libsqlite3-dev:armhf libdbus-1-dev:armhf \
    libcurl4-openssl-dev:armhf libssl-dev:armhf libsocketcan-dev:armhf libpaho-mqtt-dev:armhf \
    libgtest-dev:armhf libgmock-dev:armhf >/dev/null

# ccache keeps a second build (CI's, in a fresh clone elsewhere) to the files that changed.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
mkdir -p "$build"
cmake -S "$here" -B "$build" --toolchain "$here/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DGATEWAY_SANITIZE=OFF -DGATEWAY_TEST_HOOKS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
# The build must be silent: any warning or note (the compiler's, the linker's, CMake's) fails it.
status=0
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || status=$?
if [ "$status" != 0 ] || grep -qiE 'warning:|note:|CMake Warning' "$build/configure.log" "$build/build.log"; then
    grep -iE -B2 -A6 'warning:|note:|CMake Warning|error' "$build/configure.log" "$build/build.log" | head -100
    echo "build-board.sh: the board build failed or warned (see $build/build.log)" >&2
    exit 1
fi

tree="$build/tree"
archive="$build/fryer-gateway-armhf.tar.gz"
rm -rf "$tree" "$archive"
cmake --install "$build" --strip --prefix "$tree" >"$build/install.log"
# Members etc/..., opt/... (no "./" entry, so unpacking it at / leaves / itself alone)
(cd "$tree" && tar --owner=0 --group=0 --numeric-owner --sort=name -czf "$archive" -- *)
file "$tree/opt/pellor/can_app/bin/canbridge" "$tree/opt/pellor/cloudagent/bin/cloudagent"
ls -l "$tree/opt/pellor/can_app/bin/canbridge" "$tree/opt/pellor/cloudagent/bin/cloudagent"
echo "board archive: $archive"

if [ "$run_tests" = 1 ]; then
    # The unit tests side by side; then the smokes one at a time, as they time the programs.
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE e2e
    awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /emulator limit/{print "skipped " name ": " $0}' \
        "$build/Testing/Temporary/LastTest.log"
    ctest --test-dir "$build" --output-on-failure -L e2e
fi
