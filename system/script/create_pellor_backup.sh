#!/bin/sh
# create_pellor_backup.sh config|firmware - run by the agent before it installs an update package:
# keeps a copy of what the package replaces under /opt/pellor/backup/<kind>/ (the last one only).
set -eu
kind=${1:-}
case "$kind" in
  config) items="/opt/pellor/can_app/config /opt/pellor/can_app/certs" ;;
  firmware) items="/opt/pellor/can_app/bin /opt/pellor/cloudagent/bin /opt/pellor/can_app/script
                   /opt/pellor/can_app/config/version.txt" ;;
  *) echo "create_pellor_backup.sh: config or firmware" >&2; exit 2 ;;
esac
dest=/opt/pellor/backup/$kind
rm -rf "$dest.new"
mkdir -p "$dest.new"
for item in $items; do
  [ -e "$item" ] && cp -a "$item" "$dest.new/"
done
rm -rf "$dest"
mv "$dest.new" "$dest"
sync
