#!/usr/bin/env bash
# The installed program runs from anywhere and writes nothing outside the folders it is given:
# `cmake --install` into a scratch prefix, and the .deb unpacked into a scratch root, each then
# running simulate, detect, report, query and capture-rate from a fresh folder under /tmp.
# Usage: install_and_run.sh <build dir> [--deb]
set -euo pipefail
build="$(cd "$1" && pwd)"
with_deb="${2:-}"
scratch="$(mktemp -d /tmp/tessaline-install-test.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every path below root, to compare before and after.
tree() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

# Runs the five subcommands with the installed bin/ folder; nothing but out/ may change.
exercise() {
  local bin="$1" name="$2"
  local work="$scratch/$name-work" out="$scratch/$name-out" home="$scratch/$name-home"
  mkdir -p "$work" "$out" "$home"
  local before_install
  before_install="$(tree "$bin/..")"
  (
    cd "$work"
    # A user with an empty home: the program must not need, nor write, settings of its own.
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state"
    unset TESSALINE_HOME
    "$bin/tessaline-cli" simulate --out "$out/rec" --format f64 --seconds 0.5 --rate-hz 250000 \
      --events-per-s 40 --files 1 --seed 3 >"$out/simulate.txt" 2>"$out/simulate.err"
    "$bin/tessaline-cli" detect --output "$out/analysis" --type binary \
      --decoder "$out/rec/binary_decoder.ini" "$out"/rec/*.bin >"$out/detect.txt" 2>"$out/detect.err"
    test -f "$out/analysis/summary.txt" || fail "$name: detect left no summary.txt"
    # A build without the GUI libraries has no report program.
    if [ -x "$bin/tessaline-report" ]; then
      "$bin/tessaline-cli" report "$out/analysis" --out "$out/report" >"$out/report.txt" \
        2>"$out/report.err"
      test -s "$out/report/index.html" || fail "$name: report wrote no index.html"
    fi
    "$bin/tessaline-cli" query "$out/analysis" "SELECT COUNT(*) AS n FROM events" \
      >"$out/query.txt" 2>"$out/query.err"
    grep -q "^n$" "$out/query.txt" || fail "$name: query printed $(cat "$out/query.txt")"
    "$bin/tessaline-cli" capture-rate "$out/analysis" >"$out/rate.txt" 2>"$out/rate.err"
    test -s "$out/rate.txt" || fail "$name: capture-rate printed nothing"
  ) || fail "$name: a subcommand failed (see above)"
  [ -z "$(tree "$work")" ] || fail "$name: files written into the working folder: $(tree "$work")"
  [ -z "$(tree "$home")" ] || fail "$name: files written into the user's home: $(tree "$home")"
  [ "$(tree "$bin/..")" = "$before_install" ] || fail "$name: the installation changed"
  echo "$name: detect, report, query and capture-rate ran from $work and wrote only $out"
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for path in bin/tessaline-cli lib/tessaline/libcusum.so share/tessaline/configs/default_config_binary.ini \
            share/man/man1/tessaline-cli.1 share/bash-completion/completions/tessaline-cli; do
  test -e "$scratch/prefix/$path" || fail "cmake --install wrote no $path"
done
# Man page and completion follow the subcommands of the built program.
man="$scratch/prefix/share/man/man1/tessaline-cli.1"
subs="detect query capture-rate"
# A build without the GUI libraries has no report program, and no report subcommand to document.
[ -x "$scratch/prefix/bin/tessaline-report" ] && subs="$subs report"
for sub in $subs; do
  grep -qx "\.SS $sub" "$man" || fail "tessaline-cli.1 has no section for $sub"
done
! grep -q "^\.SS [0-9]" "$man" || fail "tessaline-cli.1 took exit codes for subcommands"
completed=$(bash -c 'source "$1"; COMP_WORDS=(tessaline-cli det); COMP_CWORD=1; _tessaline_cli;
  echo "${COMPREPLY[*]}"; COMP_WORDS=(tessaline-cli detect --li); COMP_CWORD=2; _tessaline_cli;
  echo "${COMPREPLY[*]}"' _ "$scratch/prefix/share/bash-completion/completions/tessaline-cli")
[ "$completed" = "$(printf 'detect\n--list-settings')" ] || fail "completion gave: $completed"
exercise "$scratch/prefix/bin" prefix

if [ "$with_deb" = "--deb" ]; then
  (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack -G DEB failed"
  deb="$(ls "$scratch"/package/tessaline_*.deb)"
  dpkg-deb -x "$deb" "$scratch/root"
  if [ -x "$scratch/prefix/bin/tessaline-report" ]; then
    dpkg-deb -f "$deb" Depends | grep -q libqt6core6 || fail "the package names no Qt dependency"
  fi
  # Opened at run time, so only the package's own list names it.
  dpkg-deb -f "$deb" Depends | grep -q libmatio11 || fail "the package names no matio dependency"
  exercise "$scratch/root/usr/bin" deb
fi
