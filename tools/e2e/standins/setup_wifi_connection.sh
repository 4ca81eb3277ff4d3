#!/bin/sh
# Stand-in for the board's Wi-Fi set-up script: each run appends one line (seconds since 1970
# with nanoseconds, and its arguments) to the marker file named by GW_WIFI_MARKER.
echo "$(date +%s.%N) $*" >> "${GW_WIFI_MARKER:-/tmp/setup_wifi_connection.runs}"
