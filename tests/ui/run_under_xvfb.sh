#!/usr/bin/env bash
# Runs a test program under a virtual X server of its own (xvfb-run picks a
# free display); exits 77, which CTest reports as skipped, where there is none.
set -uo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (Debian package xvfb): skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
