#!/bin/sh
# Installs everything the gateway needs to build, run its demo and run its tests,
# from Debian's packages only. Safe to run again.
set -eu
if [ "$(id -u)" != 0 ]; then
    echo "install-deps.sh: run as root" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    build-essential cmake pkg-config git \
    libgtest-dev libgmock-dev \
    libjson-c-dev libsqlite3-dev sqlite3 libdbus-1-dev dbus-daemon dbus-bin \
    libcurl4-openssl-dev curl libssl-dev openssl ca-certificates \
    libsocketcan-dev libpaho-mqtt-dev mosquitto mosquitto-clients \
    python3 iproute2 util-linux procps psmisc unzip zip net-tools \
    clang-14 libclang-rt-14-dev llvm-14 >/dev/null
