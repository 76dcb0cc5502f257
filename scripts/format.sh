#!/usr/bin/env bash
# Formats every tracked C and C++ file with the repository's .clang-format.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  change nothing; list the files that differ and exit 1 if any do
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "format.sh: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' \
                                     'bench/*.cpp' 'bench/*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no tracked sources found" >&2
  exit 2
fi

if [ "${1:-}" = "--check" ]; then
  # One clang-format process for the whole tree: its warnings name each file that differs.
  existing=()
  for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
  mapfile -t bad < <(printf '%s\0' "${existing[@]}" \
    | xargs -0 -r "$CLANG_FORMAT" --dry-run 2>&1 \
    | sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error):.*/\1/p' | sort -u)
  if [ ${#bad[@]} -gt 0 ]; then
    echo "Not in the house format (run scripts/format.sh):"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "All ${#existing[@]} sources are in the house format."
  exit 0
fi

printf '%s\0' "${files[@]}" | xargs -0 -r "$CLANG_FORMAT" -i
