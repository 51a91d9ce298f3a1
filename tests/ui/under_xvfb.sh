#!/usr/bin/env bash
# Runs a test on a private X desktop: Xvfb on a free display, and on request
# a window manager (openbox), a compositing manager (xcompmgr) and a system
# tray (trayer).
#   under_xvfb.sh [--window-manager] [--compositor] [--tray] COMMAND [ARGS...]
# The command sees DISPLAY, HX_COMPOSITOR_PID when a compositor runs and
# HX_TRAY_PID when a tray runs, so it can stop them and start its own.
# Everything started here is stopped when the command ends.
# Exit status: the command's; 77 (skipped) when a tool is missing.
set -euo pipefail

window_manager=no
compositor=no
tray=no
while [[ ${1:-} == --* ]]; do
  case $1 in
    --window-manager) window_manager=yes ;;
    --compositor) compositor=yes ;;
    --tray) tray=yes ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

need() { command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }; }
need Xvfb
# A managed desktop is there to be driven with real input.
[[ $window_manager == yes ]] && need openbox && need xprop && need xdotool
[[ $compositor == yes ]] && need xcompmgr
[[ $tray == yes ]] && need trayer

pids=()
workdir=$(mktemp -d)
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display itself, so tests run side by side never collide.
# A white root window tells a black screen from an empty desktop.
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -wr -nolisten tcp +extension Composite \
  3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
pids+=($!)
if ! read -r -t 10 display <"$workdir/display"; then
  echo "Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display QT_QPA_PLATFORM=xcb

# Waits up to 5 s for a condition.
wait_for() {
  local _
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

if [[ $window_manager == yes ]]; then
  HOME=$workdir openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  pids+=($!)
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi
if [[ $compositor == yes ]]; then
  xcompmgr >"$workdir/xcompmgr.log" 2>&1 &
  pids+=($!)
  export HX_COMPOSITOR_PID=$!
  sleep 0.5
fi
if [[ $tray == yes ]]; then
  trayer --edge bottom --align right --widthtype request --height 32 \
    >"$workdir/trayer.log" 2>&1 &
  pids+=($!)
  export HX_TRAY_PID=$!
  # The tray claims its selection a moment later; a test waits for it.
  sleep 0.5
fi
"$@"
