#!/usr/bin/env bash
# Pictures of the program for the README: builds what it needs, makes the demo analysis when
# missing, runs tessaline-screens under Xvfb (the real main window, driven through its views) and
# saves one PNG per view, at two window sizes: 1600 x 1000 into docs/images/ (the README shows
# these) and 1024 x 640, the smallest the window is made for, into docs/images/1024x640/.
# Views live in src/gui/screens/; name some to make only those, in that order:
#   scripts/screenshots.sh statistics-scatter clustering-events
# Without names the Raw Data views come first, on the demo analysis as loaded.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target tessaline-screens tessaline-cli cusum
STAGE="$BUILD_DIR/stage"
bash scripts/make-demo.sh "$STAGE"

OUT="$PWD/docs/images"
mkdir -p "$OUT" "$OUT/1024x640"
cd "$STAGE"
# Fresh user settings for every picture run (the shipped defaults), and a fixed log file so the
# runs do not pile up.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
views=("$@")
if [ ${#views[@]} -eq 0 ]; then
  mapfile -t all < <(bin/tessaline-screens --list)
  views=()
  for view in "${all[@]}"; do [[ $view == raw-data-* ]] && views+=("$view"); done
  for view in "${all[@]}"; do [[ $view == raw-data-* ]] || views+=("$view"); done
fi
# One size after the other (two servers started together by xvfb-run -a can get one display).
for size in 1600x1000 1024x640; do
  out="$OUT"
  [ "$size" = 1024x640 ] && out="$OUT/1024x640"
  XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" LOGFILE="$home/screenshots.log" \
    xvfb-run -a -s "-screen 0 ${size}x24" bin/tessaline-screens --size="$size" demo/analysis \
    "$out" "${views[@]}"
done
