#!/usr/bin/env bash
# Login to the main window under Xvfb with 100 and with 10,000 of each list,
# each in a fresh process, with ui-ping pinging the window every 20 ms from
# outside: the time to the main window, and the longest the window took to
# answer a ping during the login, the first showing of each page and an idle
# spell after.
#
#   bench/login_stall.sh [build-dir] [idle ms]
# prints per size: "login n=<n> to_main_ms=<n> pings=<n> longest_ms=<n> over_100ms=<n>"
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
idle_ms=${2:-2000}

work=$(mktemp -d)
xvfb_pid=
cleanup() { [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for display in $(seq 140 170); do
  [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

for count in 100 10000; do
  "$build/bench/login_stall_bench" "$count" "$idle_ms" >"$work/bench.out" 2>"$work/bench.err" &
  bench_pid=$!
  "$build/bench/ui-ping" "$bench_pid" >"$work/ping.out"
  if ! wait "$bench_pid"; then
    echo "login_stall_bench $count failed:" >&2
    tail -5 "$work/bench.err" >&2
    exit 1
  fi
  to_main=$(sed -n 's/^login_to_main_ms=//p' "$work/bench.out")
  echo "login n=$count to_main_ms=$to_main $(cat "$work/ping.out")"
done
