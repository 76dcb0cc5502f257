#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every tracked source of src/, in
# parallel, against a build folder's compile_commands.json (default: build). Exit 1 lists the
# functions over the limits.
#   scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
if ! command -v "$CLANG_TIDY" >/dev/null; then
  echo "tidy.sh: $CLANG_TIDY not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "tidy.sh: no $BUILD_DIR/compile_commands.json; configure the build first" >&2
  exit 2
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Only the sources the build compiles (a GUI-less build has no entries for src/gui).
git ls-files 'src/*.cpp' | while read -r f; do
  grep -q "\"file\": \"$PWD/$f\"" "$BUILD_DIR/compile_commands.json" && echo "$f"
done | xargs -r -P "${JOBS:-$(nproc)}" -n 4 "$CLANG_TIDY" -p "$BUILD_DIR" --quiet \
  >"$report" 2>/dev/null || true
if grep -E "(warning|error): .*\[readability-function" "$report"; then
  echo "Functions over the limits of .clang-tidy (split them by responsibility)." >&2
  exit 1
fi
echo "Every function of src/ within the limits of .clang-tidy."
