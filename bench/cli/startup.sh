#!/usr/bin/env bash
# Start-up of tessaline-cli subcommands that do no work (target: 5 ms each, process start
# included), against /bin/true as the cost of starting any process here.
#   bash bench/cli/startup.sh [build dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-200}"
cli="$build/stage/bin/tessaline-cli"
measure() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo "$(( (end - start) / runs / 1000 )) us  $*"
}
measure /bin/true
measure "$cli" --version
measure "$cli" query --help
measure "$cli" capture-rate --help
echo "libraries: $(ldd "$cli" | wc -l), of them Qt: $(ldd "$cli" | grep -c Qt || true)"
