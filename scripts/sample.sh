#!/usr/bin/env bash
# Builds the modules and tools, then runs the sample job end to end. Output lands in out/.
#
# A sample that skips what did not build would look green over a broken build, so everything here is required: a
# tool or bundle missing from the build, or a step that fails, stops the sample with a message and a non-zero status.
set -Eeuo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

fail() {
  echo "sample: $*" >&2
  exit 1
}
trap 'echo "sample: stopped, this step failed (status $?): $BASH_COMMAND" >&2' ERR

# The eight printer modules, each with a model it serves: the module's first model, which is also the one a machine
# reports when pmhost is given no device id. The AppleTalk modules are each built for one model, and their printer
# is reached by name, not by a device id. The preview scale gives each a page about as wide as the test page.
# tests/sample checks this table against the deliverables and the models the modules serve.
#        module              model      connection  preview scale
modules=(printmod-qnmini     TXM-610C   USB         4
         printmod-qnmini-jp  TXM-115CL  USB         4
         printmod-qnm-jp     TXM-720J   USB         4
         printmod-qnm        TXM-720C   USB         4
         printmod-qnmat-jp   TXM-720J   AppleTalk   4
         printmod-qnmat      TXM-720C   AppleTalk   4
         printmod-qnl        TXM-520C   USB         4
         printmod-qr6        TXM-905C   USB         2)
tools=(pmhost pdehost streamdump testpage atpeer)
bundles=(faxoutput-pde)
for ((i = 0; i < ${#modules[@]}; i += 4)); do bundles+=("${modules[i]}"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_TESTS=OFF >/dev/null
# Naming every target the sample runs makes the build fail when one of them is no longer part of it; a file left
# over from an earlier build would otherwise pass for it.
cmake --build "$build" -j"$jobs" --target all "${tools[@]}" "${bundles[@]}" ||
  fail "the build failed, or it lacks one of the tools (${tools[*]}) or bundles (${bundles[*]}) the sample runs"
for t in "${tools[@]}"; do
  [ -x "$build/tools/$t/$t" ] || fail "the build made no $build/tools/$t/$t"
done
for b in "${bundles[@]}"; do
  [ -d "$build/bundles/$b.plugin" ] || fail "the build made no bundle $build/bundles/$b.plugin"
done
pmhost=$build/tools/pmhost/pmhost
pdehost=$build/tools/pdehost/pdehost
streamdump=$build/tools/streamdump/streamdump
atpeer=$build/tools/atpeer/atpeer
bundle() { echo "$build/bundles/$1.plugin"; }

mkdir -p out
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ni-sample.XXXXXX")
peer=""
cleanup() {
  if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < ${#modules[@]}; i += 4)); do
  echo "== ${modules[i]}"
  "$pmhost" info "$(bundle "${modules[i]}")"
done

# What each module answers outside jobs: its printer-browser entries and, for a connected machine, the printer-info
# ticket, the option template with its papers and the print-dialog panels.
describe() {  # bundle name, the machine's device id
  local b
  b=$(bundle "$1")
  "$pmhost" browse "$b" >"out/$1-browse.xml"
  "$pmhost" tickets "$b" --device-id "$2" >"out/$1-tickets.xml"
  echo "== $1: browser entries out/$1-browse.xml, tickets for $2 out/$1-tickets.xml"
}
describe printmod-qnmini "MFG:Norvane;MDL:TXM-610C;CLS:PRINTER;"
describe printmod-qnmini-jp "MFG:Norvane;MDL:TXM-115CL;CLS:PRINTER;"

# The print mode a job gets without --set: the defaults of the option template the module gives for the model,
# named by pmhost's --set keys.
mode() {  # bundle, device id
  local defaults quality colour document
  defaults=$("$pmhost" tickets "$1" --device-id "$2" | awk '
    /<key>Default<\/key>/ { getline; gsub(/^[ \t]+|<[^>]*>/, ""); value = $0 }
    /<key>Key<\/key>/ { getline; gsub(/^[ \t]+|<[^>]*>/, ""); if (value != "") print $0 "=" value; value = "" }')
  quality=$(sed -n 's/^Support\.Norvane\.Color\.Quality=//p' <<<"$defaults")
  colour=$(sed -n 's/^Support\.Norvane\.Color\.ColorMode=//p' <<<"$defaults")
  document=$(sed -n 's/^Support\.Norvane\.Color\.Document=//p' <<<"$defaults")
  if [ -z "$quality" ] || [ -z "$colour" ] || [ -z "$document" ]; then
    fail "no default print mode in the tickets of $1"
  fi
  case $colour in 3) colour="$colour (colour)" ;; 2) colour="$colour (mono)" ;; esac
  case $document in 1) document="$document (error diffusion)" ;; 2) document="$document (ordered dither)" ;; esac
  echo "Quality=$quality ColorMode=$colour Document=$document"
}

# The AppleTalk modules send their job to a printer they find by name: atpeer plays it, registered in a name table
# of this run's own, and records the bytes. Its port on standard output says the name is registered.
print_appletalk() {  # bundle, stream file
  local port ready
  coproc PEER { exec "$atpeer" --name Office:Norvane_Ink --out "$2" --ready - 2>"$tmp/atpeer.txt"; }
  peer=$PEER_PID ready=${PEER[0]}
  if ! read -r port <&"$ready" || [[ ! $port =~ ^[0-9]+$ ]]; then
    fail "atpeer did not register its name: $(cat "$tmp/atpeer.txt")"
  fi
  "$pmhost" print "$1" --connection AppleTalk --address 'pap://Office:Norvane_Ink@*' out/testpage.png
  wait "$peer" || fail "atpeer took no job: $(cat "$tmp/atpeer.txt")"
  peer=""
}

# The colour test page, printed through every printer module at its default settings, then sent as a one-page fax;
# every stream is rendered back to PNG.
export NI_ATALK_NAMES=$tmp/names
"$build/tools/testpage/testpage" out/testpage.png
echo "== print: out/testpage.png through each printer module at its default settings"
row='   %-19s %-10s %-10s %-59s %s\n'
# shellcheck disable=SC2059
printf "$row" module model connection "mode (its defaults)" "stream, listing, preview"
for ((i = 0; i < ${#modules[@]}; i += 4)); do
  name=${modules[i]} model=${modules[i + 1]} connection=${modules[i + 2]} scale=${modules[i + 3]}
  b=$(bundle "$name")
  id="MFG:Norvane;MDL:$model;CLS:PRINTER;"
  if [ "$connection" = AppleTalk ]; then
    print_appletalk "$b" "out/$name.prn"
  else
    "$pmhost" print "$b" --device-id "$id" -o "out/$name.prn" out/testpage.png
  fi
  "$streamdump" --scale "$scale" --png "out/$name.png" "out/$name.prn" >"out/$name.txt"
  defaults=$(mode "$b" "$id")
  # shellcheck disable=SC2059
  printf "$row" "$name" "$model" "$connection" "$defaults" "out/$name.{prn,txt,png}"
done

qnmini=$(bundle printmod-qnmini)
echo "== fax: out/testpage.png to 5551234"
"$pmhost" print "$qnmini" --fax 5551234 -o out/sample-fax.prn out/testpage.png
"$streamdump" --png out/sample-fax.png out/sample-fax.prn >out/sample-fax.txt
echo "   stream out/sample-fax.prn, listing out/sample-fax.txt, page out/sample-fax.png"

# The fax-output panel: pdehost loads it as the print dialog does, a user chooses fax output and lists two numbers,
# the panel writes them into the print settings, and printmod-qnmini faxes the test page to both.
echo "== panel: two fax numbers typed into faxoutput-pde"
"$pdehost" "$(bundle faxoutput-pde)" --settings-out out/sample-panel-settings.xml \
  -e "output 2" -e "type (030) 555-1234" -e "click add" -e "type 040 123 456" -e "click add" -e dump \
  >out/sample-panel.txt
"$pmhost" print "$qnmini" --settings out/sample-panel-settings.xml -o out/sample-panel-fax.prn out/testpage.png
"$streamdump" out/sample-panel-fax.prn >out/sample-panel-fax.txt
echo "   panel out/sample-panel.txt, settings out/sample-panel-settings.xml, fax listing out/sample-panel-fax.txt"
grep DIALNUM out/sample-panel-fax.txt
