#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks included) and runs all tests.
#   --sanitize  instead: builds core, the detection library, the command line and their tests
#               with AddressSanitizer + UndefinedBehaviorSanitizer (clang, in its own build
#               folder), runs those tests, then runs every fuzz target for FUZZ_SECONDS (default
#               30) on its seed corpus under tests/fuzz/, seeded with FUZZ_SEED (default 1;
#               0 = a new seed each run).
#   --repeat N  instead: builds as usual, then runs every test up to N times in a row, stopping
#               at the first failure (ctest --repeat until-fail:N). Run it under load, or pinned
#               (taskset -c 0,1 scripts/test.sh --repeat 5), to shake out tests that depend on
#               the machine's speed; extra arguments go to ctest (-R <regex>, -j <n>).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}

if [ "${1:-}" = "--sanitize" ]; then
  started=$(date +%s)
  SAN_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
  FUZZ_SECONDS=${FUZZ_SECONDS:-30}
  # A fixed seed makes CI's fuzzing repeatable; FUZZ_SEED=0 draws a new one each run.
  FUZZ_SEED=${FUZZ_SEED:-1}
  CC=clang CXX=clang++ cmake -S . -B "$SAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSALINE_BUILD_GUI=OFF -DTESSALINE_BUILD_BENCH=OFF -DTESSALINE_SANITIZE=ON -DTESSALINE_FUZZ=ON
  cmake --build "$SAN_DIR" -j "$JOBS"
  # Any report ends the run with a failure; leaks are reported too.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  ctest --test-dir "$SAN_DIR" --output-on-failure -j "$JOBS" --timeout 1200
  tested=$(date +%s)

  # New inputs go to a scratch corpus; the committed seeds are only read.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for target in "$SAN_DIR"/fuzz/fuzz_*; do
    name=$(basename "$target")
    seeds=tests/fuzz/corpus/${name#fuzz_}
    mkdir -p "$work/$name"
    echo "== $name: ${FUZZ_SECONDS} s on $seeds"
    (cd "$work" && "$OLDPWD/$target" -max_total_time="$FUZZ_SECONDS" -seed="$FUZZ_SEED" \
      -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 "$work/$name" "$OLDPWD/$seeds" 2>"$work/$name.log") || {
      tail -n 60 "$work/$name.log"
      echo "$name found a fault; the input is in the log above (crash-* in $work)" >&2
      trap - EXIT
      exit 1
    }
    grep -E "^#[0-9]+ +DONE" "$work/$name.log" || tail -n 2 "$work/$name.log"
  done
  echo "sanitize stage: build + tests $((tested - started)) s, fuzzing $(($(date +%s) - tested)) s"
  exit 0
fi

repeat=()
if [ "${1:-}" = "--repeat" ]; then
  if ! [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
    echo "test.sh: --repeat needs a count of runs, such as --repeat 5" >&2
    exit 2
  fi
  repeat=(--repeat "until-fail:$2")
  shift 2
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 "${repeat[@]}" "$@"
