#!/usr/bin/env bash
# Builds the modules and tools, then runs the sample job end to end. Output lands in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p out
bundles="$build/bundles"
if [ ! -x "$build/tools/pmhost/pmhost" ]; then
  echo "pmhost is not built yet"; exit 0
fi
for b in "$bundles"/printmod-*.plugin; do
  [ -d "$b" ] || continue
  echo "== $(basename "$b")"
  "$build/tools/pmhost/pmhost" info "$b"
done

# What each module answers outside jobs: its printer-browser entries and, for a connected machine, the printer-info
# ticket, the option template with its papers and the print-dialog panels.
describe() {  # bundle name, the machine's device id
  local b="$bundles/$1.plugin"
  [ -d "$b" ] || return 0
  "$build/tools/pmhost/pmhost" browse "$b" >"out/$1-browse.xml"
  "$build/tools/pmhost/pmhost" tickets "$b" --device-id "$2" >"out/$1-tickets.xml"
  echo "== $1: browser entries out/$1-browse.xml, tickets for $2 out/$1-tickets.xml"
}
describe printmod-qnmini "MFG:Norvane;MDL:TXM-610C;CLS:PRINTER;"
describe printmod-qnmini-jp "MFG:Norvane;MDL:TXM-115CL;CLS:PRINTER;"

# A colour test page printed through printmod-qnmini and sent as a one-page fax; both streams rendered back to PNG.
testpage="$build/tools/testpage/testpage"
streamdump="$build/tools/streamdump/streamdump"
qnmini="$bundles/printmod-qnmini.plugin"
if [ -x "$testpage" ] && [ -x "$streamdump" ] && [ -d "$qnmini" ]; then
  "$testpage" out/testpage.png
  echo "== print: out/testpage.png through printmod-qnmini"
  "$build/tools/pmhost/pmhost" print "$qnmini" --set Document=2 -o out/sample-print.prn out/testpage.png
  "$streamdump" --png out/sample-print.png out/sample-print.prn >out/sample-print.txt
  echo "   stream out/sample-print.prn, listing out/sample-print.txt, preview out/sample-print.png"
  echo "== fax: out/testpage.png to 5551234"
  "$build/tools/pmhost/pmhost" print "$qnmini" --fax 5551234 -o out/sample-fax.prn out/testpage.png
  "$streamdump" --png out/sample-fax.png out/sample-fax.prn >out/sample-fax.txt
  echo "   stream out/sample-fax.prn, listing out/sample-fax.txt, page out/sample-fax.png"
fi

# The fax-output panel: pdehost loads it as the print dialog does, a user chooses fax output and lists two numbers,
# the panel writes them into the print settings, and printmod-qnmini faxes the test page to both.
pdehost="$build/tools/pdehost/pdehost"
panel="$bundles/faxoutput-pde.plugin"
if [ -x "$pdehost" ] && [ -d "$panel" ] && [ -x "$streamdump" ] && [ -d "$qnmini" ]; then
  echo "== panel: two fax numbers typed into faxoutput-pde"
  "$pdehost" "$panel" --settings-out out/sample-panel-settings.xml \
    -e "output 2" -e "type (030) 555-1234" -e "click add" -e "type 040 123 456" -e "click add" -e dump \
    >out/sample-panel.txt
  "$build/tools/pmhost/pmhost" print "$qnmini" --settings out/sample-panel-settings.xml -o out/sample-panel-fax.prn \
    out/testpage.png
  "$streamdump" out/sample-panel-fax.prn >out/sample-panel-fax.txt
  echo "   panel out/sample-panel.txt, settings out/sample-panel-settings.xml, fax listing out/sample-panel-fax.txt"
  grep DIALNUM out/sample-panel-fax.txt
fi
