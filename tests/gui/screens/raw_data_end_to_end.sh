#!/usr/bin/env bash
# End to end under a real X server on the demo's simulated recording: File > "Load Timeseries"
# through the decoder dialog, the trace, the filtered trace and the spectrum, Data > "New
# Analysis" with the setup panel, "Save and Run Analysis" behind its progress dialog, and the
# analysis tabs enabled afterwards (tessaline-screens exits 1 on any error box, handler failure
# or a view that finds something missing). Usage: raw_data_end_to_end.sh <stage dir> <source dir>
set -euo pipefail
source "$(dirname "$0")/private_stage.sh" "$1" "$2"
views="raw-data-trace raw-data-trace-filtered raw-data-spectrum raw-data-setup raw-data-run"
LOGFILE="$out/screens.log" xvfb-run -a -s "-screen 0 1600x1000x24" bin/tessaline-screens \
  demo/analysis "$out" $views
for view in $views raw-data-progress; do
  size=$(stat -c %s "$out/$view.png")
  if [ "$size" -lt 20000 ]; then
    echo "$view.png is only $size bytes" >&2
    exit 1
  fi
done
test -f demo/rerun/output/summary.txt
# The app's run records how it was made, naming the menu action.
grep -q '"invocation": "tessaline: Data > \\"New Analysis\\"' demo/rerun/output/provenance.json
echo "recording opened, filtered, spectrum drawn, detection run behind its progress dialog"
