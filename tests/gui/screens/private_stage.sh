# Sourced by the end-to-end drives: makes the demo in the stage, then works in a private copy of
# the stage with private user settings, so other tests running at the same time (command-line
# runs from the stage, say) cannot change what a drive reads; the drive draws on the real X
# server, not the offscreen platform the unit tests' environment names. Sets $out (removed on
# exit) and leaves the working directory at the copy. Usage: source private_stage.sh <stage> <src>
stage="$1"
source_dir="$2"
bash "$source_dir/scripts/make-demo.sh" "$stage"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cp -a "$stage/." "$out/stage"
export XDG_CONFIG_HOME="$out/config" XDG_STATE_HOME="$out/state"
export QT_QPA_PLATFORM=xcb
cd "$out/stage"
