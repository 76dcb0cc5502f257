#!/usr/bin/env bash
# Start-up of tessaline-cli subcommands that do no work (target: 5 ms each, process start
# included), against /bin/true as the cost of starting any process here. Wall and CPU time per
# run; on a busy machine the CPU time is the steadier figure.
#   bash bench/cli/startup.sh [build dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-300}"
cli="$build/stage/bin/tessaline-cli"
measure() {
  local TIMEFORMAT="%R %U %S"
  local times
  times=$({ time (for _ in $(seq "$runs"); do "$@" >/dev/null; done); } 2>&1)
  awk -v runs="$runs" -v what="$*" \
    '{ printf "%6.2f ms wall %6.2f ms cpu  %s\n", $1 / runs * 1000, ($2 + $3) / runs * 1000, what }' \
    <<<"$times"
}
measure /bin/true
measure "$cli" --version
measure "$cli" query --help
measure "$cli" capture-rate --help
echo "libraries: $(ldd "$cli" | wc -l), of them Qt: $(ldd "$cli" | grep -c Qt || true)"
