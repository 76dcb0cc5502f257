#!/usr/bin/env bash
# Installs what is missing, builds the Release tree, stages it in build/stage/ and starts the app
# there (the program reads and writes its files relative to that folder).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"
STAGE="$BUILD_DIR/stage"

# A small simulated recording and its analysis, made once, so a new user has something to open.
# The analysis's summary.txt exists only after a complete detection run, so a demo that an
# earlier attempt left half made is made again.
if [ -x "$STAGE/tessaline-cli" ] && [ -f scripts/make-demo.sh ] && [ ! -f "$STAGE/demo/analysis/summary.txt" ]; then
  bash scripts/make-demo.sh "$STAGE" || echo "Demo data could not be made; the program still runs."
fi

cd "$STAGE"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting under Xvfb."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./tessaline "$@"
fi
exec ./tessaline "$@"
