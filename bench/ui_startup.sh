#!/usr/bin/env bash
# Start-up cost of the client under Xvfb: time from exec to the login window's
# first paint, and resident memory once idle, against a Qt Widgets program
# that shows one label, measured in the same run (median of N starts each).
#
#   bench/ui_startup.sh [build-dir] [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-7}
idle_ms=3000

work=$(mktemp -d)
xvfb_pid=
cleanup() { [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for display in $(seq 140 170); do
  [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The client's own HOME and temporary folder, with one node that is not
# reachable, so that it shows its login form as on any ordinary start.
export HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR" "$HOME/Documents/QRVSDP Files/config"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$HOME/Documents/QRVSDP Files/config/hxconfig.ini" <<INI
[global]
count=1
selected=0

[server0]
node_name=bench
server_addr=127.0.0.1
server_port=9
INI

measure() {
  local label=$1 i
  shift
  for i in $(seq "$runs"); do
    "$build/bench/first-paint" "$idle_ms" "$@" | sed "s/^/$label /"
  done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

results=$work/results
{
  measure minimal "$build/bench/minimal_label"
  measure client "$build/bin/qrvsdp-client-linux"
} >"$results"

field() { grep "^$1 " "$results" | sed -E "s/.*$2=([0-9-]+).*/\1/" | median; }
min_ms=$(field minimal first_paint_ms)
client_ms=$(field client first_paint_ms)
min_kib=$(field minimal rss_kib)
client_kib=$(field client rss_kib)
awk -v a="$client_ms" -v b="$min_ms" -v c="$client_kib" -v d="$min_kib" -v n="$runs" 'BEGIN {
  printf "first paint (median of %d): client %d ms, minimal %d ms, ratio %.2f (target <= 3)\n", n, a, b, a / b
  printf "resident when idle: client %.1f MB, minimal %.1f MB, client - minimal %.1f MB (target <= 35)\n", c / 1024, d / 1024, (c - d) / 1024
}'
