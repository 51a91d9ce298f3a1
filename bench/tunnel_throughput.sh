#!/usr/bin/env bash
# Bulk TCP throughput from the client host to the far host of the namespace test
# bed (tests/common/netns_testbed.sh), over the direct veth path and through
# tunshim and the test relay, in the same run; both directions (iperf3 and
# iperf3 -R). Also tunshim's and the relay's CPU time per gigabyte carried.
#   bench/tunnel_throughput.sh [build-dir] [seconds-per-run]     (root; default build/, 5 s)
# HX_BENCH_TUN_MTU=N sets the interface's MTU once tunshim has made it, to measure
# what a larger MTU would give; tunshim itself leaves the MTU at its default, and
# its packet buffer must hold N bytes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-5}

if [[ ${HX_TESTBED:-} != 1 ]]; then
  exec "$top/tests/common/netns_testbed.sh" "$0" "$build" "$seconds"
fi

readonly tunnel_addr=10.8.0.5 tunnel_addr6=fd08::5 relay_port=17000
readonly ticks_per_second=$(getconf CLK_TCK)

# The launcher's semaphore, unposted. A named semaphore is a file in /dev/shm
# (here the bed's own) holding a sem_t, and a zeroed sem_t has the value 0.
make_stop_semaphore() {
  head -c 32 /dev/zero >/dev/shm/sem.a9e3aec4-add8-4acd-a4af-1f86b9f1ca70
}

cpu_ticks() { # utime + stime of a process
  awk '{print $14 + $15}' "/proc/$1/stat"
}

# Prints "<megabits per second> <megabytes received>" of one iperf3 run (its
# byte counts are in units of 1024).
measure() {
  iperf3 -c "$HX_SERVER_ADDR" -t "$seconds" -f m "$@" |
    awk '/receiver/ {
      scale = $6 == "GBytes" ? 1024 ^ 3 : $6 == "MBytes" ? 1024 ^ 2 : $6 == "KBytes" ? 1024 : 1
      print $7, $5 * scale / 1e6
    }'
}

report() { # path direction mbits megabytes baseline-mbits [tunshim-ticks relay-ticks]
  local path=$1 direction=$2 mbits=$3 megabytes=$4 baseline=$5
  local ratio cpu=""
  ratio=$(awk -v a="$mbits" -v b="$baseline" 'BEGIN {printf "%.2f", a / b}')
  if [[ $# -gt 5 ]]; then
    cpu=$(awk -v t="$6" -v r="$7" -v mb="$megabytes" -v hz="$ticks_per_second" \
      'BEGIN {gb = mb / 1000; printf "%8.2f %8.2f", t / hz / gb, r / hz / gb}')
  fi
  printf '%-8s %-9s %10.0f %8s %s\n' "$path" "$direction" "$mbits" "$ratio" "$cpu"
}

ip netns exec "$HX_FAR_NS" iperf3 -s -B "$HX_SERVER_ADDR" >/dev/null 2>&1 &
sleep 0.3

read -r direct_up direct_up_mb < <(measure)
read -r direct_down direct_down_mb < <(measure -R)

make_stop_semaphore
bash -c 'exec -a qrvsdp-client-linux sleep 100000' &
"$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$relay_port" \
  -egress-dev "$HX_EGRESS_DEV" >/dev/null &
relay=$!
workdir=$(mktemp -d /run/hx-testbed/bench-XXXXXX)
(cd "$workdir" && exec "$build/bin/tunshim" -ip "$tunnel_addr" -mask 24 -ipv6 "$tunnel_addr6" \
  -dns 10.201.0.53 -port "$relay_port" -extra "$HX_PROTECTED_NET,$HX_PROTECTED_NET6") >/dev/null &
tunshim=$!
for _ in $(seq 100); do
  ip route get "$HX_SERVER_ADDR" | grep -q 'dev rozidi' && break
  sleep 0.05
done
ip route get "$HX_SERVER_ADDR" | grep -q 'dev rozidi' || { echo "tunshim did not route" >&2; exit 1; }
if [[ -n ${HX_BENCH_TUN_MTU:-} ]]; then
  ip link set dev rozidi mtu "$HX_BENCH_TUN_MTU"
fi
tunnel_mtu=$(ip -o link show rozidi | awk '{print $5}')

tunnel_run() { # direction iperf3-options...
  local direction=$1 mbits megabytes t0 r0
  shift
  t0=$(cpu_ticks "$tunshim")
  r0=$(cpu_ticks "$relay")
  read -r mbits megabytes < <(measure "$@")
  echo "$mbits $megabytes $(($(cpu_ticks "$tunshim") - t0)) $(($(cpu_ticks "$relay") - r0))"
}
read -r tunnel_up tunnel_up_mb tunshim_up relay_up < <(tunnel_run up)
read -r tunnel_down tunnel_down_mb tunshim_down relay_down < <(tunnel_run down -R)
kill -TERM "$tunshim"
wait "$tunshim"

echo "Bulk TCP, ${seconds}s per run, iperf3 from the client host to the far host" \
  "(tunnel MTU $tunnel_mtu)"
printf '%-8s %-9s %10s %8s %8s %8s\n' path direction "Mbit/s" "ratio" "tunshim" "relay"
printf '%-8s %-9s %10s %8s %8s %8s\n' "" "" "" "" "CPU s/GB" "CPU s/GB"
report direct up "$direct_up" "$direct_up_mb" "$direct_up"
report direct down "$direct_down" "$direct_down_mb" "$direct_down"
report tunnel up "$tunnel_up" "$tunnel_up_mb" "$direct_up" "$tunshim_up" "$relay_up"
report tunnel down "$tunnel_down" "$tunnel_down_mb" "$direct_down" "$tunshim_down" "$relay_down"
