#!/usr/bin/env bash
# Makes, once, a small simulated recording and its analysis folder under <stage>/demo/, so a
# fresh install has something real to open from the File menu:
#   <stage>/demo/recording/   two-file binary recording (float64, 250 kHz, 5 s) + truth.csv
#   <stage>/demo/analysis/    the analysis folder written by the detection library
#   <stage>/demo/short-events/ events of 4-12 us at 500 kHz under the amplifier's 4-pole Bessel of
#                             100 kHz (recording/, and analysis/ detected with that filter named),
#                             for the picture of the short-event fit
# Usage: bash scripts/make-demo.sh <stage dir>
set -euo pipefail
stage="${1:?usage: make-demo.sh <stage dir>}"
cd "$stage"
# One maker at a time: a second one (two tests starting together) waits, then finds it made.
exec 9>".make-demo.lock"
flock 9
# A demo from before runs recorded their provenance is made again, so its report shows one.
if [[ ! -f demo/analysis/summary.txt || ! -f demo/analysis/provenance.json ]]; then
  rm -rf demo
  bin/tessaline-cli simulate --out demo/recording --format f64 --seconds 5 --rate-hz 250000 \
    --events-per-s 30 --noise-pA 4 --baseline-pA 120 --drift-pA-per-s 0.5 --shaping-hz 40000 \
    --levels 1 3 --depth-pA 40 90 --min-step-pA 20 --dwell-us 100 1500 --files 2 --seed 42 \
    --stem demo1 >/dev/null 2>&1
  bin/tessaline-cli detect --output demo/analysis --type binary \
    --decoder demo/recording/binary_decoder.ini demo/recording/*.bin
fi
if [[ ! -f demo/short-events/analysis/summary.txt ]]; then
  rm -rf demo/short-events
  bin/tessaline-cli simulate --out demo/short-events/recording --format f64 --seconds 0.2 \
    --rate-hz 500000 --events-per-s 150 --noise-pA 6.7 --baseline-pA 136 --depth-pA 88 88 \
    --dwell-us 4 12 --levels 1 1 --shaping-hz 100000 --shaping-poles 4 --seed 7 \
    --stem short >/dev/null 2>&1
  bin/tessaline-cli detect --output demo/short-events/analysis --type binary \
    --decoder demo/short-events/recording/binary_decoder.ini --recording-filter 100000 \
    --recording-filter-poles 4 --set event_minpoints=4 demo/short-events/recording/*.bin
fi
