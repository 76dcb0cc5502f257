#!/usr/bin/env bash
# Pictures of the program for the README: builds what it needs, makes the demo analysis when
# missing, runs tessaline-screens under Xvfb (the real main window, driven through its views) and
# saves one PNG per view into docs/images/. Views live in src/gui/screens/; name some to make only
# those: scripts/screenshots.sh statistics-scatter clustering-events
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tessaline-screens tessaline-cli cusum
STAGE="$BUILD_DIR/stage"
bash scripts/make-demo.sh "$STAGE"

OUT="$PWD/docs/images"
mkdir -p "$OUT"
cd "$STAGE"
# Fresh user settings for every picture run (the shipped defaults), and a fixed log file so the
# runs do not pile up.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" LOGFILE="$home/screenshots.log" \
  xvfb-run -a -s "-screen 0 1600x1000x24" bin/tessaline-screens demo/analysis "$OUT" "$@"
