#!/usr/bin/env bash
# The front door for tests: installs what is missing, builds, and runs every test.
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L tunnel
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
