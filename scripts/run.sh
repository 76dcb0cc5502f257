#!/usr/bin/env bash
# Installs what is missing, builds the Release tree, stages it in build/stage/ (bin/, lib/tessaline/,
# share/tessaline/: the shape of an installation) and starts the app from there.
#   scripts/run.sh           with a display: starts the app; without one: writes a report of the
#                            demo analysis and says where it is
#   scripts/run.sh --xvfb    starts the app inside Xvfb (for screenshots on a machine without one)
set -euo pipefail
cd "$(dirname "$0")/.."

USE_XVFB=0
if [ "${1:-}" = "--xvfb" ]; then
  USE_XVFB=1
  shift
fi

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"
STAGE="$BUILD_DIR/stage"

# A small simulated recording and its analysis, made once, so a new user has something to open.
# The analysis's summary.txt exists only after a complete detection run, so a demo that an
# earlier attempt left half made is made again.
if [ -x "$STAGE/bin/tessaline-cli" ] && [ -f scripts/make-demo.sh ] && { [ ! -f "$STAGE/demo/analysis/summary.txt" ] || [ ! -f "$STAGE/demo/analysis/provenance.json" ]; }; then
  bash scripts/make-demo.sh "$STAGE" || echo "Demo data could not be made; the program still runs."
fi

cd "$STAGE"
if [ "$USE_XVFB" = 1 ]; then
  echo "Starting the app under Xvfb."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bin/tessaline "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody could see a window here: show the demo's results as a report instead.
  if [ ! -f demo/analysis/events.csv ]; then
    echo "No display found, and there is no demo analysis to report on."
    exit 1
  fi
  bin/tessaline-cli report demo/analysis --out demo/report --recording demo/recording/*.bin \
    --type binary --decoder demo/recording/binary_decoder.ini >/dev/null
  cat <<EOF
No display found, so the app was not started. A report of the demo analysis is ready:

  $PWD/demo/report/index.html

It is one self-contained folder (page, PNG/SVG figures, summary.json): open index.html in any
browser, or copy demo/report/ to your desktop first.

To use the app itself: on a desktop, run scripts/run.sh there (it starts the app when a display
is present); over SSH, connect with "ssh -X" and run scripts/run.sh. scripts/run.sh --xvfb starts
the app inside a virtual display here (only useful for screenshots).
EOF
  exit 0
fi
exec bin/tessaline "$@"
