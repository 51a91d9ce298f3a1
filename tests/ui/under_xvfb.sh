#!/usr/bin/env bash
# Runs a test on a private Xvfb display, with a compositing manager or without.
#   under_xvfb.sh [--compositor] COMMAND [ARGS...]
# Exit status: the command's; 77 (skipped) when Xvfb or the compositor is missing.
set -euo pipefail

compositor=no
if [[ ${1:-} == --compositor ]]; then
  compositor=yes
  shift
fi
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
if [[ $compositor == yes ]] && ! command -v xcompmgr >/dev/null; then
  echo "xcompmgr is not installed"
  exit 77
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

for display in $(seq 200 260); do
  [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp +extension Composite >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  sleep 0.05
done
if [[ $compositor == yes ]]; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi
"$@"
