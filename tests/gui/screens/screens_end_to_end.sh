#!/usr/bin/env bash
# End to end under a real X server: the main window loads the demo analysis through
# File > "Load Analysis", draws each Statistics plot, clusters events and levels, and goes from a
# two-phrase filter to a subset that is plotted, saved and loaded back (tessaline-screens exits 1
# on any error box or handler failure). Usage: screens_end_to_end.sh <stage dir> <source dir>
set -euo pipefail
source "$(dirname "$0")/private_stage.sh" "$1" "$2"
LOGFILE="$out/screens.log" xvfb-run -a -s "-screen 0 1600x1000x24" bin/tessaline-screens demo/analysis "$out" \
  statistics-2d-histogram statistics-1d-histogram statistics-1d-logged-histogram statistics-scatter \
  statistics-3d-scatter clustering-events clustering-sublevels workbench-filter-manager \
  workbench-subset-statistics workbench-subset-reloaded workbench-help
for view in statistics-2d-histogram statistics-1d-histogram statistics-1d-logged-histogram \
            statistics-scatter statistics-3d-scatter clustering-events clustering-sublevels \
            workbench-filter-manager workbench-subset-statistics workbench-subset-reloaded \
            workbench-help; do
  size=$(stat -c %s "$out/$view.png")
  if [ "$size" -lt 20000 ]; then
    echo "$view.png is only $size bytes" >&2
    exit 1
  fi
done
echo "five statistics views, two cluster views and the filter workbench's course drawn"
