#!/usr/bin/env bash
# Checks the table of printer modules in scripts/sample.sh against the build: it names every deliverable printer
# module once, and each USB module's model is one the module serves (pmhost tickets refuses a machine it does not).
# Arguments: the source folder, pmhost, the bundle folder.
set -euo pipefail
root=$1 pmhost=$2 bundles=$3

# The rows of the table: from "modules=(" to the line that closes it.
table=$(awk '/^modules=\(/ { on = 1 } on { print } on && /\)$/ { exit }' "$root/scripts/sample.sh" |
  sed -e 's/^modules=(//' -e 's/)$//')
[ -n "$table" ] || { echo "no modules=( ... ) table in scripts/sample.sh"; exit 1; }

listed=$(awk '{ print $1 }' <<<"$table" | sort)
delivered=$(for f in "$root"/builds/deliverables/printmod-*.cmake; do basename "$f" .cmake; done | sort)
if [ "$listed" != "$delivered" ]; then
  echo "the sample's printer modules differ from the deliverables (< sample, > deliverables):"
  diff <(echo "$listed") <(echo "$delivered") || true
  exit 1
fi

status=0
while read -r name model connection scale; do
  case $connection in USB | AppleTalk) ;; *) echo "$name: connection '$connection' is neither USB nor AppleTalk"; status=1 ;; esac
  case $scale in [1-9]*) ;; *) echo "$name: preview scale '$scale' is no number"; status=1 ;; esac
  if [ "$connection" = USB ] &&
    ! "$pmhost" tickets "$bundles/$name.plugin" --device-id "MFG:Norvane;MDL:$model;CLS:PRINTER;" >/dev/null; then
    echo "$name does not serve the sample's model $model"
    status=1
  fi
done <<<"$table"
exit $status
