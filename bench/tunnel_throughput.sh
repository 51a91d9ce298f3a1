#!/usr/bin/env bash
# Bulk TCP throughput from the client host to the far host of the namespace test
# bed (tests/common/netns_testbed.sh): the direct veth path, tunshim with
# offloads and tunshim on a plain device ("-offload off"), each through the test
# relay; IPv4 and IPv6, both directions (iperf3 and iperf3 -R). Every round
# measures all of them; each tunnel figure is a ratio to the direct figure of
# the same family and direction in its own round, and the summary gives the
# medians over the rounds, with tunshim's and the relay's CPU seconds per
# gigabyte carried and the relay's share of the two.
#   bench/tunnel_throughput.sh [build-dir] [seconds-per-run] [rounds]
#   (root; defaults: build/, 5 s, 3 rounds)
# HX_BENCH_TUN_MTU=N sets the interface's MTU once tunshim has made it, to measure
# what another MTU would give; tunshim itself leaves the MTU at its default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-5}
rounds=${3:-3}

if [[ ${HX_TESTBED:-} != 1 ]]; then
  exec "$top/tests/common/netns_testbed.sh" "$0" "$build" "$seconds" "$rounds"
fi

readonly tunnel_addr=10.8.0.5 tunnel_addr6=fd08::5 relay_port=17000
readonly ticks_per_second=$(getconf CLK_TCK)
readonly families=(ipv4 ipv6) directions=(up down) paths=(offload plain)

# The launcher's semaphore, unposted. A named semaphore is a file in /dev/shm
# (here the bed's own) holding a sem_t, and a zeroed sem_t has the value 0.
make_stop_semaphore() {
  head -c 32 /dev/zero >/dev/shm/sem.a9e3aec4-add8-4acd-a4af-1f86b9f1ca70
}

cpu_ticks() { # utime + stime of a process
  awk '{print $14 + $15}' "/proc/$1/stat"
}

server_of() { # family
  if [[ $1 == ipv6 ]]; then echo "$HX_SERVER_ADDR6"; else echo "$HX_SERVER_ADDR"; fi
}

# Prints "<megabits per second> <megabytes received>" of one iperf3 run (its
# byte counts are in units of 1024). A run that fails (a busy machine can make
# iperf3 give up) is tried once more.
measure() { # family direction
  local options=(-c "$(server_of "$1")" -t "$seconds" -f m)
  [[ $2 == down ]] && options+=(-R)
  local attempt result
  for attempt in 1 2; do
    result=$(iperf3 "${options[@]}" 2>/dev/null | awk '/receiver/ {
      scale = $6 == "GBytes" ? 1024 ^ 3 : $6 == "MBytes" ? 1024 ^ 2 : $6 == "KBytes" ? 1024 : 1
      print $7, $5 * scale / 1e6
    }') || true
    [[ -n $result ]] && { echo "$result"; return; }
  done
  echo "iperf3 failed for $1 $2" >&2
  exit 1
}

start_tunshim() { # extra tunshim options...
  local workdir
  workdir=$(mktemp -d /run/hx-testbed/bench-XXXXXX)
  (cd "$workdir" && exec "$build/bin/tunshim" -ip "$tunnel_addr" -mask 24 -ipv6 "$tunnel_addr6" \
    -dns 10.201.0.53 -port "$relay_port" -extra "$HX_PROTECTED_NET,$HX_PROTECTED_NET6" "$@") \
    >"$workdir/output" &
  tunshim=$!
  local _
  for _ in $(seq 100); do
    ip route get "$HX_SERVER_ADDR" | grep -q 'dev rozidi' &&
      ip -6 route get "$HX_SERVER_ADDR6" | grep -q 'dev rozidi' && break
    sleep 0.05
  done
  ip route get "$HX_SERVER_ADDR" | grep -q 'dev rozidi' || { echo "tunshim did not route" >&2; exit 1; }
  if [[ -n ${HX_BENCH_TUN_MTU:-} ]]; then
    ip link set dev rozidi mtu "$HX_BENCH_TUN_MTU"
  fi
  tunnel_mtu=$(ip -o link show rozidi | awk '{print $5}')
  tunshim_output=$workdir/output
}

stop_tunshim() {
  kill -TERM "$tunshim"
  wait "$tunshim"
}

# Appends "round path family direction mbits megabytes tunshim-ticks relay-ticks".
record_direct() { # round
  local family direction mbits megabytes
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      read -r mbits megabytes < <(measure "$family" "$direction")
      echo "$1 direct $family $direction $mbits $megabytes 0 0" >>"$results"
    done
  done
}

record_tunnel() { # round path
  local family direction mbits megabytes t0 r0
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      t0=$(cpu_ticks "$tunshim")
      r0=$(cpu_ticks "$relay")
      read -r mbits megabytes < <(measure "$family" "$direction")
      echo "$1 $2 $family $direction $mbits $megabytes $(($(cpu_ticks "$tunshim") - t0))" \
        "$(($(cpu_ticks "$relay") - r0))" >>"$results"
    done
  done
}

# Cached metrics of one path (its ssthresh above all) would shape the next run
# on another.
sysctl -qw net.ipv4.tcp_no_metrics_save=1
ip netns exec "$HX_FAR_NS" sysctl -qw net.ipv4.tcp_no_metrics_save=1

ip netns exec "$HX_FAR_NS" iperf3 -s >/dev/null 2>&1 &
make_stop_semaphore
bash -c 'exec -a qrvsdp-client-linux sleep 100000' &
"$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$relay_port" \
  -egress-dev "$HX_EGRESS_DEV" >/dev/null &
relay=$!
sleep 0.3

results=$(mktemp /run/hx-testbed/bench-results-XXXXXX)
for round in $(seq "$rounds"); do
  record_direct "$round"
  for path in "${paths[@]}"; do
    if [[ $path == plain ]]; then start_tunshim -offload off; else start_tunshim; fi
    grep -q "tun path: $path" "$tunshim_output" ||
      { echo "tunshim did not take the $path path: $(cat "$tunshim_output")" >&2; exit 1; }
    record_tunnel "$round" "$path"
    stop_tunshim
  done
done

echo "Bulk TCP, ${seconds}s per run, $rounds rounds, iperf3 from the client host to the far host" \
  "(tunnel MTU $tunnel_mtu)"
echo
echo "Each round:"
printf '%-5s %-8s %-6s %-5s %10s %7s %9s %9s\n' round path family dir "Mbit/s" ratio \
  "tunshim" "relay"
awk -v hz="$ticks_per_second" '
  { line[NR] = $0; key = $1 " " $3 " " $4; if ($2 == "direct") direct[key] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      gb = f[6] / 1000
      cpu = f[2] == "direct" ? "" : sprintf("%9.2f %9.2f", f[7] / hz / gb, f[8] / hz / gb)
      printf "%-5s %-8s %-6s %-5s %10.0f %7.2f %s\n", f[1], f[2], f[3], f[4], f[5],
        f[5] / direct[f[1] " " f[3] " " f[4]], cpu
    }
  }' "$results"
echo
echo "Medians over the rounds (ratio: median of each round's tunnel/direct; CPU in s per GB):"
printf '%-8s %-6s %-5s %10s %7s %9s %9s %12s\n' path family dir "Mbit/s" ratio "tunshim" \
  "relay" "relay share"
awk -v hz="$ticks_per_second" '
  function median(values, count,    i, j, t) {
    for (i = 2; i <= count; i++)
      for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
        t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
      }
    return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
  }
  { line[NR] = $0; if ($2 == "direct") direct[$1 " " $3 " " $4] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      key = f[2] " " f[3] " " f[4]
      if (!(key in count)) order[++keys] = key
      n = ++count[key]
      gb = f[6] / 1000
      mbits[key, n] = f[5]
      ratio[key, n] = f[5] / direct[f[1] " " f[3] " " f[4]]
      tcpu[key, n] = f[7] / hz / gb
      rcpu[key, n] = f[8] / hz / gb
      share[key, n] = f[7] + f[8] > 0 ? f[8] / (f[7] + f[8]) : 0
    }
    for (k = 1; k <= keys; k++) {
      key = order[k]
      n = count[key]
      delete a; delete b; delete c; delete d; delete e
      for (i = 1; i <= n; i++) {
        a[i] = mbits[key, i]; b[i] = ratio[key, i]; c[i] = tcpu[key, i]
        d[i] = rcpu[key, i]; e[i] = share[key, i]
      }
      split(key, f, " ")
      if (f[1] == "direct")
        printf "%-8s %-6s %-5s %10.0f %7.2f\n", f[1], f[2], f[3], median(a, n), 1
      else
        printf "%-8s %-6s %-5s %10.0f %7.2f %9.2f %9.2f %11.0f%%\n", f[1], f[2], f[3],
          median(a, n), median(b, n), median(c, n), median(d, n), 100 * median(e, n)
    }
  }' "$results"
