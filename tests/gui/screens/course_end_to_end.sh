#!/usr/bin/env bash
# The whole course under a real X server at the smallest window the program is made for,
# 1024 x 640, and at 1600 x 1000: the Raw Data views (recording, trace, spectrum, New Analysis),
# then every other view: Statistics, Clustering (2-D and 3-D), Capture Rate, Event Viewer (a
# short event's fit on the short-event analysis beside the demo included) and the
# filter workbench, the detection run behind its progress dialog included.
# tessaline-screens exits 1 on any error box, handler failure, view that finds something
# missing, or a main window that had to grow past the size asked. The pictures are taken off the
# X screen, as a user sees it. Usage: course_end_to_end.sh <stage dir> <source dir>
set -euo pipefail
source "$(dirname "$0")/private_stage.sh" "$1" "$2"
raw_views="raw-data-trace raw-data-trace-filtered raw-data-spectrum raw-data-setup raw-data-run"
other_views="statistics-2d-histogram statistics-1d-histogram statistics-1d-logged-histogram
  statistics-scatter statistics-3d-scatter clustering-events clustering-sublevels clustering-3d
  capture-rate-fit event-viewer event-viewer-short-fit workbench-query-builder
  workbench-filter-manager workbench-subset-statistics workbench-subset-reloaded workbench-help"
for size in 1024x640 1600x1000; do
  mkdir -p "$out/$size"
  # One server after the other: two started together by xvfb-run -a can get one display.
  for views in "$raw_views" "$other_views"; do
    # shellcheck disable=SC2086
    LOGFILE="$out/screens.log" xvfb-run -a -s "-screen 0 ${size}x24" bin/tessaline-screens \
      --from-screen --size="$size" demo/analysis "$out/$size" $views
  done
  for view in $raw_views $other_views; do
    bytes=$(stat -c %s "$out/$size/$view.png")
    if [ "$bytes" -lt 20000 ]; then
      echo "$size/$view.png is only $bytes bytes" >&2
      exit 1
    fi
  done
done
echo "the whole course drawn at 1024x640 and 1600x1000"
