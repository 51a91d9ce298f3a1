#!/usr/bin/env bash
# Runs every benchmark and prints one table: each measure, its figure, the
# reference measured in the same run, their ratio, the target and whether it
# is met. Short runs by default; --long gives each benchmark more time and
# repetitions (medians), and the tunnel more rounds.
#
#   scripts/bench.sh [--long] [build-dir]
#
# Builds what it runs. The tunnel rows need root (network namespaces) and
# iperf3; without them they are reported as not run. Exits non-zero when a
# target is missed or a benchmark fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
long=0
if [[ ${1:-} == --long ]]; then
  long=1
  shift
fi
build=${1:-$top/build}

if ((long)); then
  gbench_options=(--benchmark_color=false --benchmark_min_time=1 --benchmark_repetitions=5
                  --benchmark_report_aggregates_only=true)
  startup_runs=7 tunnel_seconds=5 tunnel_rounds=3 load_sessions=1000 load_flood=10000
  stall_idle_ms=5000 gateway_megabytes=512 gateway_rounds=3
else
  gbench_options=(--benchmark_color=false --benchmark_min_time=0.1)
  startup_runs=3 tunnel_seconds=3 tunnel_rounds=1 load_sessions=100 load_flood=1000
  stall_idle_ms=2000 gateway_megabytes=128 gateway_rounds=1
fi

targets=(tun_packet_bench codec_bench home_grid_bench log_search_bench device_list_bench
         data_center_bench login_cycle_bench login_stall_bench ui-ping knock_bench gateway_bench
         platform_load controller-sim first-paint minimal_label qrvsdp-client-linux tunshim
         tunnel-relay tunnel-gateway gateway_probe tcp_connect_rate)
cmake -S "$top" -B "$build" >/dev/null || exit 2
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/bench-build.log" 2>&1 || {
  tail -20 "$build/bench-build.log" >&2
  exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=$work/rows
: >"$rows"
failed=0

# row MEASURE FIGURE REFERENCE RATIO TARGET: TARGET is "ratio<=2",
# "ratio>=0.8", "figure<200" and the like, or "-" for a figure kept for
# reading only.
row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"
}

# The ratio lines the Google Benchmark programs print after their table:
#   <label>  <reference> <time>  <subject> <time>  ratio <r>
ratio_rows() { # program target [options...]
  local program=$1 target=$2 out=$work/$1.out
  shift 2
  if ! "$build/bench/$program" "${gbench_options[@]}" "$@" >"$out" 2>"$work/$program.err"; then
    echo "$program failed:" >&2
    tail -5 "$work/$program.err" >&2
    row "$program" "failed" "-" "-" "runs"
    return
  fi
  # The console reporter may leave a colour reset before the first line.
  sed 's/\x1b\[[0-9;]*m//g' "$out" | awk -F '  +' -v program="$program" -v target="$target" '
    / ratio [0-9.]+$/ && NF == 4 {
      sub(/^ratio /, "", $4)
      figure = $3; sub(/.* /, "", figure)
      reference = $2; sub(/.* /, "", reference)
      printf "%s: %s\t%s\t%s\t%s\t%s\n", program, $1, figure, reference, $4, target
    }' >>"$rows"
}

export QT_QPA_PLATFORM=offscreen
ratio_rows tun_packet_bench -
ratio_rows codec_bench -
ratio_rows log_search_bench -
ratio_rows knock_bench -
ratio_rows home_grid_bench "ratio<=2"
ratio_rows device_list_bench "ratio<=2"
ratio_rows data_center_bench "ratio<=2"

# Resident memory of the main window over 10,000 of each list, every page
# shown, against 100, each in a fresh process.
rss_of() { "$build/bench/data_center_bench" --rss "$1" 2>/dev/null | awk '/^rss_kb/ {print $3}'; }
small_kb=$(rss_of 100)
large_kb=$(rss_of 10000)
if [[ -n $small_kb && -n $large_kb ]]; then
  row "main window RSS, 10000 / 100 of each list (MB)" \
    "$(awk -v k="$large_kb" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$(awk -v k="$small_kb" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$(awk -v a="$large_kb" -v b="$small_kb" 'BEGIN {printf "%.2f", a / b}')" "figure<200"
else
  row "main window RSS" "failed" "-" "-" "runs"
fi

# Heap growth per login/logout cycle after a warm-up, in bytes.
if ((long)); then cycles=(20 50); else cycles=(10 20); fi
growth=$("$build/bench/login_cycle_bench" "${cycles[@]}" 2>/dev/null |
  sed -nE 's/^heap growth per login\/logout cycle .*: (-?[0-9]+) B.*/\1/p')
if [[ -n $growth ]]; then
  row "heap growth per login/logout cycle (B)" "$growth" "-" "-" "figure<=1024"
else
  row "login/logout cycles" "failed" "-" "-" "runs"
fi

# Start-up under Xvfb against a one-label Qt program, and login to the main
# window with 10,000 of each list against 100 while the window is pinged.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  unset QT_QPA_PLATFORM
  if "$top/bench/login_stall.sh" "$build" "$stall_idle_ms" >"$work/stall.out" 2>&1; then
    awk '
      function field(name,    at) {
        for (at = 1; at <= NF; ++at) if (index($at, name "=") == 1) return substr($at, length(name) + 2)
      }
      /^login / { n = field("n"); ms[n] = field("to_main_ms"); longest[n] = field("longest_ms") }
      END {
        printf "login to main window, 10000 / 100 of each list (ms)\t%s\t%s\t%.2f\tratio<=2\n",
               ms[10000], ms[100], (ms[100] > 0 ? ms[10000] / ms[100] : 0)
        printf "longest GUI stall, login with 10000 of each list (ms)\t%s\t%s\t-\tfigure<=100\n",
               longest[10000], longest[100]
      }' "$work/stall.out" >>"$rows"
  else
    tail -5 "$work/stall.out" >&2
    row "login to main window under Xvfb" "failed" "-" "-" "runs"
  fi
  "$top/bench/ui_startup.sh" "$build" "$startup_runs" >"$work/startup.out" 2>&1
  awk '
    /^first paint/ {
      match($0, /client [0-9]+ ms/); c = substr($0, RSTART + 7, RLENGTH - 10)
      match($0, /minimal [0-9]+ ms/); m = substr($0, RSTART + 8, RLENGTH - 11)
      match($0, /ratio [0-9.]+/); r = substr($0, RSTART + 6, RLENGTH - 6)
      printf "start-up to first paint (ms)\t%s\t%s\t%s\tratio<=3\n", c, m, r
    }
    /^resident when idle/ {
      match($0, /client [0-9.]+ MB/); c = substr($0, RSTART + 7, RLENGTH - 10)
      match($0, /minimal [0-9.]+ MB/); m = substr($0, RSTART + 8, RLENGTH - 11)
      printf "idle resident, client - minimal (MB)\t%.1f\t%s\t%.2f\tfigure<=35\n", c - m, m, c / m
    }' "$work/startup.out" >>"$rows"
  export QT_QPA_PLATFORM=offscreen
else
  row "start-up under Xvfb" "not run (no Xvfb/xdotool)" "-" "-" "-"
fi

# Load on the controller simulator: figures for reading, no target.
if "$top/bench/platform_load.sh" "$build" "$load_sessions" "$load_flood" >"$work/load.out" 2>&1; then
  awk '/^simulator memory/ {
         match($0, /idle [0-9.]+/); i = substr($0, RSTART + 5, RLENGTH - 5)
         match($0, /peak [0-9.]+/); p = substr($0, RSTART + 5, RLENGTH - 5)
         printf "simulator peak memory under load (MiB)\t%s\t%s\t%.2f\t-\n", p, i, p / i
       }' "$work/load.out" >>"$rows"
else
  row "platform load" "failed" "-" "-" "runs"
fi

# The gateway on loopback against the direct TCP path: figures for reading.
if "$build/bench/gateway_bench" "$gateway_megabytes" "$gateway_rounds" >"$work/gateway.out" 2>&1; then
  awk '
    /^(up|down) +direct/ {
      match($0, /direct [0-9.]+/); d = substr($0, RSTART + 7, RLENGTH - 7)
      match($0, /gateway [0-9.]+/); g = substr($0, RSTART + 8, RLENGTH - 8)
      match($0, /ratio [0-9.]+/); r = substr($0, RSTART + 6, RLENGTH - 6)
      printf "gateway on loopback %s / direct (Gbit/s)\t%s\t%s\t%s\t-\n", $1, g, d, r
    }
    /^flow setup/ { match($0, /median [0-9.]+/)
      printf "gateway flow setup, median (ms)\t%s\t-\t-\t-\n", substr($0, RSTART + 7, RLENGTH - 7) }' \
    "$work/gateway.out" >>"$rows"
else
  tail -5 "$work/gateway.out" >&2
  row "gateway on loopback" "failed" "-" "-" "runs"
fi

# The tunnel against the direct veth path of the same rounds. The script
# states its results as table rows, one a line, each field after a tab:
#   row<TAB>measure<TAB>figure<TAB>reference<TAB>ratio<TAB>target
# with the target written as below ("ratio>=0.8", "figure<=0.45", "-").
if [[ $(id -u) == 0 ]] && command -v iperf3 >/dev/null; then
  if "$top/bench/tunnel_throughput.sh" "$build" "$tunnel_seconds" "$tunnel_rounds" \
      >"$work/tunnel.out" 2>&1; then
    # Medians: path family row figure ratio [tunshim relay together share
    # [gateway]]; rows up and down are one flow, up8 and down8 parallel flows,
    # conn connections per second.
    awk '
      $1 == "direct" || $1 == "offload" { figure[$1 " " $2 " " $3] = $4 }
      ($1 == "offload" || $1 == "plain") && ($3 == "up" || $3 == "down") {
        printf "tunnel %s %s %s / direct (Mbit/s)\t%s\t%s\t%s\t%s\n", $1, $2, $3, $4,
               figure["direct " $2 " " $3], $5, $1 == "offload" ? "ratio>=0.8" : "-"
        if ($1 == "offload")
          printf "tunnel %s %s %s CPU, tunshim + relay (s/GB)\t%.2f\t-\t-\t%s\n", $1, $2, $3,
                 $8, "figure<=0.45"
      }
      $1 == "offload" && $3 ~ /^(up|down)[0-9]+$/ {
        single = $3; sub(/[0-9]+$/, "", single)
        one = figure["offload " $2 " " single]
        printf "tunnel offload %s %s / one flow (Mbit/s)\t%s\t%s\t%.2f\tratio>=1\n", $2, $3, $4,
               one, (one > 0 ? $4 / one : 0)
      }
      $1 == "offload" && $3 == "conn" {
        printf "tunnel offload %s connections / direct (per s)\t%s\t%s\t%s\tratio>=0.85\n", $2,
               $4, figure["direct " $2 " conn"], $5
      }
      $1 == "gateway" && ($3 == "up" || $3 == "down") {
        printf "tunnel gateway %s %s / direct (Mbit/s)\t%s\t%s\t%s\tratio>=0.4\n", $2, $3, $4,
               figure["direct " $2 " " $3], $5
        printf "tunnel gateway %s %s CPU, tunshim/relay/gateway (s/GB)\t%s/%s/%s\t-\t-\t-\n",
               $2, $3, $6, $7, $10
      }
      /connect to first echoed byte, through gateway/ {
        printf "connection setup through the gateway (ms)\t%s\t-\t-\tfigure<5\n", $8
      }' "$work/tunnel.out" >>"$rows"
  else
    tail -5 "$work/tunnel.out" >&2
    row "tunnel throughput" "failed" "-" "-" "runs"
  fi
else
  row "tunnel throughput" "not run (needs root and iperf3)" "-" "-" "-"
fi

# The table, with each target judged.
awk -F '\t' '
  function met(figure, ratio, target,    op, value, subject) {
    if (target == "-") return "-"
    if (target == "runs") return "no"
    subject = target ~ /^ratio/ ? ratio : figure
    sub(/^(ratio|figure)/, "", target)
    op = target; sub(/[0-9.]+$/, "", op)
    value = substr(target, length(op) + 1)
    if (subject !~ /^-?[0-9.]+$/) return "no"
    if (op == "<=") return subject + 0 <= value + 0 ? "yes" : "no"
    if (op == "<") return subject + 0 < value + 0 ? "yes" : "no"
    if (op == ">=") return subject + 0 >= value + 0 ? "yes" : "no"
    return "no"
  }
  BEGIN { printf "%-62s %12s %12s %7s %-14s %s\n", "measure", "figure", "reference", "ratio",
                 "target", "met" }
  {
    verdict = met($2, $4, $5)
    if (verdict == "no") missed++
    printf "%-62s %12s %12s %7s %-14s %s\n", $1, $2, $3, $4, $5, verdict
  }
  END { exit missed > 0 }' "$rows" || failed=1
exit $failed
