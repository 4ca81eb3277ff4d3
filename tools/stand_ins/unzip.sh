#!/bin/sh
# Stand-in for the board's script/unzip.sh: unpacks fileUploadDownload/NAME into
# tempFileDownload/ with Debian's unzip (links are unpacked as links).
set -eu
base=/opt/pellor/can_app
case "$1" in */*|..|.|'') echo "unzip.sh: bad package name" >&2; exit 2 ;; esac
exec unzip -o -q "$base/fileUploadDownload/$1" -d "$base/tempFileDownload"
