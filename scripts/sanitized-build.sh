#!/usr/bin/env bash
# Configures and builds the project with clang under sanitizers, in a build
# folder of their own:
#   scripts/sanitized-build.sh asan [targets...]   build-asan/: ASan + UBSan, and
#                                                  libFuzzer coverage for the fuzz targets
#   scripts/sanitized-build.sh tsan [targets...]   build-tsan/: ThreadSanitizer
# Without targets it builds everything. Both use -O1 with line tables only:
# stack traces keep their lines, and the builds stay quick enough for CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?asan or tsan}
shift
flags="-O1 -gline-tables-only"
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags"
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" -DHX_BUILD_BENCH=OFF)
case $kind in
  asan) build=$top/build-asan; options=(-DHX_BUILD_FUZZ=ON) ;;
  tsan) build=$top/build-tsan; options=(-DHX_SANITIZE=thread) ;;
  *) echo "unknown build kind: $kind (asan or tsan)" >&2; exit 2 ;;
esac
CC=clang CXX=clang++ cmake -S "$top" -B "$build" "${common[@]}" "${options[@]}" >/dev/null
if [[ $# -gt 0 ]]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
