#!/bin/sh
# unzip.sh NAME - canbridge's unpack step: the zip NAME of the hand-off folder
# /opt/pellor/can_app/fileUploadDownload/ into /opt/pellor/can_app/tempFileDownload/; canbridge
# then moves the entries it knows and empties the folder.
set -eu
app=/opt/pellor/can_app
case "${1:-}" in
  "" | */* | .*) echo "unzip.sh: give a file name of $app/fileUploadDownload" >&2; exit 2 ;;
esac
exec unzip -o -qq "$app/fileUploadDownload/$1" -d "$app/tempFileDownload"
