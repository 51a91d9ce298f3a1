#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time.
#   scripts/fuzz.sh [seconds-per-target]      (default 20)
# The packet rewriter, which sees every packet of the tunnel, always gets at
# least a minute.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-asan
seconds=${1:-20}
declare -A minimum_seconds=([fuzz_tun_packet]=60)

"$top/scripts/install-deps.sh"
"$top/scripts/sanitized-build.sh" asan fuzz_all

corpus_root=$build/corpus
for target in $(find "$build/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort); do
  name=$(basename "$target")
  corpus=$corpus_root/$name
  mkdir -p "$corpus"
  seeds=$top/fuzz/corpus/$name
  run_seconds=$seconds
  if [[ -n ${minimum_seconds[$name]:-} && ${minimum_seconds[$name]} -gt $run_seconds ]]; then
    run_seconds=${minimum_seconds[$name]}
  fi
  echo "== $name for ${run_seconds}s"
  args=(-max_total_time="$run_seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048)
  [[ -f $top/fuzz/$name.dict ]] && args+=(-dict="$top/fuzz/$name.dict")
  if [[ -d $seeds ]]; then
    "$target" "${args[@]}" "$corpus" "$seeds"
  else
    "$target" "${args[@]}" "$corpus"
  fi
done
