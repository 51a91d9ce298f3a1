#!/usr/bin/env bash
# Renders every window and dialog of the client under Xvfb against the
# controller simulator, into PNGs:
#   scripts/screenshots.sh [folder]        (default: screenshots/)
# windows/  the window tests save what they show: the login window in each
#           mode and stage, second factor and its share-key popup, device trust,
#           server nodes, node and proxy editor, network test, password reset in
#           both steps, forced password change, the web login page, the main
#           window with each page, the user popup, watermark, notification, the
#           run log, the main menu and help;
# tour/     the real client, driven with xdotool through the demo (scripts/demo.sh):
#           every login stage and every page, as a user sees them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/screenshots}")
build=$top/build

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$build"
rm -rf "$out"
mkdir -p "$out/windows" "$out/tour"

(cd "$build" && HX_UI_SHOT_DIR=$out/windows \
  "$top/tests/ui/under_xvfb.sh" ctest -L ui -j "$(nproc)" --output-on-failure)
(unset DISPLAY; "$top/scripts/demo.sh" --screenshots "$out/tour")

echo "windows: $(find "$out/windows" -name '*.png' | wc -l) pictures in $out/windows"
echo "tour:    $(find "$out/tour" -name '*.png' | wc -l) pictures in $out/tour"
