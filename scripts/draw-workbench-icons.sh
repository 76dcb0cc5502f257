#!/usr/bin/env bash
# Redraws the filter workbench's icons into runtime/modules/db_filter/ (our own drawings, made by
# scripts/icons/draw_workbench_icons.cpp with QPainter). The PNGs are committed; run this only
# after changing the drawings.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC scripts/icons/draw_workbench_icons.cpp -o "$work/draw_workbench_icons" \
  $(pkg-config --cflags --libs Qt6Gui)
mkdir -p runtime/modules/db_filter
QT_QPA_PLATFORM=offscreen "$work/draw_workbench_icons" runtime/modules/db_filter
