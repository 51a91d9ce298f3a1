#!/usr/bin/env bash
# Bulk TCP throughput from the client host to the far host of the namespace test
# bed (tests/common/netns_testbed.sh): the direct veth path, tunshim with
# offloads and tunshim on a plain device ("-offload off"), each through the test
# relay, and the gateway path (tunshim, the relay, TLS, tunnel-gateway on the
# far host, the server); IPv4 and IPv6, both directions (iperf3 and iperf3 -R).
# Every round measures all of them; each tunnel figure is a ratio to the direct
# figure of the same family and direction in its own round, and the summary
# gives the medians over the rounds, with the CPU seconds per gigabyte carried
# of tunshim, the relay and the gateway, and the relay's share of tunshim and
# relay. Each path also carries a checked transfer each way per family (sent
# to an echo server, SHA-256 of what went and what came back compared; the
# run fails on a difference), and the last section gives the median
# connection setup: an application's connect to its first echoed byte,
# directly and through the gateway, and the relay's own steps with the
# gateway (knock; TCP, TLS and grant check up to the gateway's answer).
#   bench/tunnel_throughput.sh [--long] [build-dir] [seconds-per-run] [rounds]
#   (root; defaults: build/, 5 s, 3 rounds; --long: 30 s, 5 rounds)
# HX_BENCH_PATHS lists the tunnel paths to measure (default "offload plain
# gateway"); HX_BENCH_VERIFY_MB sets the checked transfer's size (default 64).
# HX_BENCH_TUN_MTU=N sets the interface's MTU once tunshim has made it, to measure
# what another MTU would give; tunshim itself leaves the MTU at its default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
default_seconds=5 default_rounds=3
if [[ ${1:-} == --long ]]; then
  default_seconds=30 default_rounds=5
  shift
fi
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-$default_seconds}
rounds=${3:-$default_rounds}

if [[ ${HX_TESTBED:-} != 1 ]]; then
  exec "$top/tests/common/netns_testbed.sh" "$0" "$build" "$seconds" "$rounds"
fi

readonly tunnel_addr=10.8.0.5 tunnel_addr6=fd08::5 relay_port=17000
readonly gateway_relay_port=17002 gateway_port=47002 iperf_port=5201 echo_port=5300
readonly setup_count=50 verify_megabytes=${HX_BENCH_VERIFY_MB:-64}
readonly ticks_per_second=$(getconf CLK_TCK)
readonly families=(ipv4 ipv6) directions=(up down)
read -r -a paths <<<"${HX_BENCH_PATHS:-offload plain gateway}"
readonly paths
probe=$build/bin/gateway_probe
[[ -x $probe ]] || probe=$build/bench/gateway_probe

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
# byte counts are in units of 1024). A run that fails or stalls (a busy machine can make
# iperf3 give up or hang) is tried once more.
measure() { # family direction
  local options=(-c "$(server_of "$1")" -t "$seconds" -f m)
  [[ $2 == down ]] && options+=(-R)
  local attempt result
  for attempt in 1 2; do
    result=$(timeout $((seconds + 30)) iperf3 "${options[@]}" 2>/dev/null | awk '/receiver/ {
      scale = $6 == "GBytes" ? 1024 ^ 3 : $6 == "MBytes" ? 1024 ^ 2 : $6 == "KBytes" ? 1024 : 1
      print $7, $5 * scale / 1e6
    }') || true
    [[ -n $result ]] && { echo "$result"; return; }
  done
  echo "iperf3 failed for $1 $2" >&2
  exit 1
}

start_tunshim() { # relay port, extra tunshim options...
  local workdir port=$1
  shift
  workdir=$(mktemp -d /run/hx-testbed/bench-XXXXXX)
  (cd "$workdir" && exec "$build/bin/tunshim" -ip "$tunnel_addr" -mask 24 -ipv6 "$tunnel_addr6" \
    -dns 10.201.0.53 -port "$port" -extra "$HX_PROTECTED_NET,$HX_PROTECTED_NET6" "$@") \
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

# The gateway's grant lists iperf3's and the echo server's ports on both
# server addresses; the relay that sends its flows through it has its own port.
start_gateway_path() {
  local tickets
  tickets=$("$probe" prepare "$gateway_dir" "$HX_FAR_ADDR" "$gateway_port" \
    "$HX_SERVER_ADDR:$iperf_port/tcp" "$HX_SERVER_ADDR:$echo_port/tcp" \
    "[$HX_SERVER_ADDR6]:$iperf_port/tcp" "[$HX_SERVER_ADDR6]:$echo_port/tcp")
  ip netns exec "$HX_FAR_NS" "$build/bin/tunnel-gateway" --dir "$gateway_dir/gateway" \
    --listen "$HX_FAR_ADDR:$gateway_port" >"$gateway_dir/gateway.log" 2>&1 &
  gateway=$!
  "$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$gateway_relay_port" \
    -egress-dev "$HX_EGRESS_DEV" -gateways "$tickets" >/dev/null 2>"$gateway_dir/relay.log" &
  gateway_relay=$!
  local _
  for _ in $(seq 100); do
    grep -q "listening on" "$gateway_dir/gateway.log" && break
    sleep 0.05
  done
  grep -q "listening on" "$gateway_dir/gateway.log" ||
    { echo "tunnel-gateway did not start: $(cat "$gateway_dir/gateway.log")" >&2; exit 1; }
  sleep 0.3
  tickets_file=$tickets
}

stop_gateway_path() {
  kill -TERM "$gateway_relay" "$gateway"
  wait "$gateway_relay" "$gateway" || true
}

# The relay and gateway of a path, whose CPU time is counted; 0: none.
path_relay() { if [[ $1 == gateway ]]; then echo "$gateway_relay"; else echo "$relay"; fi; }
path_gateway() { if [[ $1 == gateway ]]; then echo "$gateway"; else echo 0; fi; }
ticks_or_zero() { if [[ $1 == 0 ]]; then echo 0; else cpu_ticks "$1"; fi; }

# One checked transfer per family through the current path; exits on a
# difference.
verify_path() { # path
  local family server outcome
  for family in "${families[@]}"; do
    server=$(server_of "$family")
    if ! outcome=$("$probe" verify "$server" "$echo_port" "$verify_megabytes"); then
      echo "$1 $family: the echoed data differ: $outcome" >&2
      exit 1
    fi
    echo "$1 $family $outcome" >>"$checks"
  done
}

# Appends "round path family direction mbits megabytes tunshim-ticks
# relay-ticks gateway-ticks".
record_direct() { # round
  local family direction mbits megabytes
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      read -r mbits megabytes < <(measure "$family" "$direction")
      echo "$1 direct $family $direction $mbits $megabytes 0 0 0" >>"$results"
    done
  done
  verify_path direct
}

record_tunnel() { # round path
  local family direction mbits megabytes t0 r0 g0 relay_pid gateway_pid
  relay_pid=$(path_relay "$2")
  gateway_pid=$(path_gateway "$2")
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      t0=$(cpu_ticks "$tunshim")
      r0=$(cpu_ticks "$relay_pid")
      g0=$(ticks_or_zero "$gateway_pid")
      read -r mbits megabytes < <(measure "$family" "$direction")
      echo "$1 $2 $family $direction $mbits $megabytes $(($(cpu_ticks "$tunshim") - t0))" \
        "$(($(cpu_ticks "$relay_pid") - r0)) $(($(ticks_or_zero "$gateway_pid") - g0))" \
        >>"$results"
    done
  done
  verify_path "$2"
}

# Median setup times in ms: "direct D gateway G knock K flow F", the first
# two from the client host to the echo server (the second through the
# gateway path, whose knock the relay has made already), the last two the
# relay's steps to the gateway taken alone.
record_setup() {
  local direct through steps
  direct=$("$probe" connect "$HX_SERVER_ADDR" "$echo_port" "$setup_count")
  start_gateway_path
  start_tunshim "$gateway_relay_port"
  through=$("$probe" connect "$HX_SERVER_ADDR" "$echo_port" "$setup_count")
  stop_tunshim
  steps=$("$probe" setup "$tickets_file" "$HX_SERVER_ADDR:$echo_port" "$setup_count")
  stop_gateway_path
  echo "direct $direct gateway $through $steps" >>"$setups"
}

# Cached metrics of one path (its ssthresh above all) would shape the next run
# on another.
sysctl -qw net.ipv4.tcp_no_metrics_save=1
ip netns exec "$HX_FAR_NS" sysctl -qw net.ipv4.tcp_no_metrics_save=1

ip netns exec "$HX_FAR_NS" iperf3 -s >/dev/null 2>&1 &
ip netns exec "$HX_FAR_NS" "$probe" echo :: "$echo_port" >/dev/null &
make_stop_semaphore
# tunshim stops when the client is gone, and knows it by its short name (the
# link's name) as well as its first argument.
ln -s "$(command -v sleep)" /run/hx-testbed/qrvsdp-client-linux
/run/hx-testbed/qrvsdp-client-linux 100000 &
"$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$relay_port" \
  -egress-dev "$HX_EGRESS_DEV" >/dev/null &
relay=$!
sleep 0.3

results=$(mktemp /run/hx-testbed/bench-results-XXXXXX)
checks=$(mktemp /run/hx-testbed/bench-checks-XXXXXX)
setups=$(mktemp /run/hx-testbed/bench-setups-XXXXXX)
gateway_dir=$(mktemp -d /run/hx-testbed/bench-gateway-XXXXXX)
for round in $(seq "$rounds"); do
  record_direct "$round"
  for path in "${paths[@]}"; do
    case $path in
    plain) start_tunshim "$relay_port" -offload off ;;
    gateway) start_gateway_path && start_tunshim "$gateway_relay_port" ;;
    *) start_tunshim "$relay_port" ;;
    esac
    tun_path=$([[ $path == plain ]] && echo plain || echo offload)
    grep -q "tun path: $tun_path" "$tunshim_output" ||
      { echo "tunshim did not take the $tun_path path: $(cat "$tunshim_output")" >&2; exit 1; }
    record_tunnel "$round" "$path"
    stop_tunshim
    if [[ $path == gateway ]]; then stop_gateway_path; fi
  done
  if [[ " ${paths[*]} " == *" gateway "* ]]; then record_setup; fi
done

echo "Bulk TCP, ${seconds}s per run, $rounds rounds, iperf3 from the client host to the far host" \
  "(tunnel MTU $tunnel_mtu)"
echo
echo "Each round:"
printf '%-5s %-8s %-6s %-5s %10s %7s %9s %9s %9s\n' round path family dir "Mbit/s" ratio \
  "tunshim" "relay" "gateway"
awk -v hz="$ticks_per_second" '
  { line[NR] = $0; key = $1 " " $3 " " $4; if ($2 == "direct") direct[key] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      gb = f[6] / 1000
      cpu = f[2] == "direct" ? "" : sprintf("%9.2f %9.2f", f[7] / hz / gb, f[8] / hz / gb)
      if (f[2] == "gateway") cpu = cpu sprintf(" %9.2f", f[9] / hz / gb)
      printf "%-5s %-8s %-6s %-5s %10.0f %7.2f %s\n", f[1], f[2], f[3], f[4], f[5],
        f[5] / direct[f[1] " " f[3] " " f[4]], cpu
    }
  }' "$results"
echo
echo "Medians over the rounds (ratio: median of each round's tunnel/direct; CPU in s per GB):"
printf '%-8s %-6s %-5s %10s %7s %9s %9s %12s %9s\n' path family dir "Mbit/s" ratio "tunshim" \
  "relay" "relay share" "gateway"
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
      gcpu[key, n] = f[9] / hz / gb
    }
    for (k = 1; k <= keys; k++) {
      key = order[k]
      n = count[key]
      delete a; delete b; delete c; delete d; delete e; delete g
      for (i = 1; i <= n; i++) {
        a[i] = mbits[key, i]; b[i] = ratio[key, i]; c[i] = tcpu[key, i]
        d[i] = rcpu[key, i]; e[i] = share[key, i]; g[i] = gcpu[key, i]
      }
      split(key, f, " ")
      if (f[1] == "direct")
        printf "%-8s %-6s %-5s %10.0f %7.2f\n", f[1], f[2], f[3], median(a, n), 1
      else
        printf "%-8s %-6s %-5s %10.0f %7.2f %9.2f %9.2f %11.0f%%%s\n", f[1], f[2], f[3],
          median(a, n), median(b, n), median(c, n), median(d, n), 100 * median(e, n),
          f[1] == "gateway" ? sprintf(" %9.2f", median(g, n)) : ""
    }
  }' "$results"
echo
echo "Checked transfers ($verify_megabytes MiB to the echo server and back, SHA-256 of both" \
  "ways compared):"
awk '{ count[$1 " " $2]++; if ($3 == "identical") same[$1 " " $2]++ }
  END { for (key in count) printf "  %d of %d identical: %s\n", same[key], count[key], key }' \
  "$checks" | sort -t: -k2
if [[ -s $setups ]]; then
  echo
  echo "Connection setup, median ms of $setup_count per round (medians over the rounds):"
  awk '
    function median(values, count,    i, j, t) {
      for (i = 2; i <= count; i++)
        for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
          t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
        }
      return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
    }
    { n++; direct[n] = $2; through[n] = $4; knock[n] = $6; flow[n] = $8 }
    END {
      d = median(direct, n); g = median(through, n)
      printf "  connect to first echoed byte, direct           %8.3f\n", d
      printf "  connect to first echoed byte, through gateway  %8.3f  (%.1fx direct)\n", g, g / d
      printf "  the relay alone: knock                         %8.3f\n", median(knock, n)
      printf "  the relay alone: TCP, TLS, grant check, answer %8.3f\n", median(flow, n)
    }' "$setups"
fi
