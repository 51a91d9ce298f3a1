#!/usr/bin/env bash
# Throughput, connection set-up and data integrity from the client host to the
# far host of the namespace test bed (tests/common/netns_testbed.sh), each
# round measuring every path: the direct veth path; a kernel VXLAN tunnel over
# the same veth (the practical limit of a path through a second device);
# tunshim with offloads and tunshim on a plain device ("-offload off"), each
# through the test relay; and the gateway path (tunshim, the relay, TLS,
# tunnel-gateway on the far host, the server).
# Rows: bulk TCP with one flow, IPv4 and IPv6, both directions (iperf3 and
# iperf3 -R); on the direct, VXLAN and offload paths also eight parallel flows
# (IPv4) and short connections per second with many in flight
# (bench/tcp_connect_rate). Each figure is a ratio to the direct figure of the
# same row in its own round; the summary gives the medians over the rounds,
# with the CPU seconds per gigabyte of tunshim, the relay, both together and
# the gateway, the relay's share of tunshim and relay, and checks the targets.
# Each path also carries a checked transfer per family every round (sent to an
# echo server, SHA-256 of what went and what came back compared; the run fails
# on a difference), and the last section gives the median connection setup:
# an application's connect to its first echoed byte, directly and through the
# gateway, and the relay's own steps with the gateway (knock; TCP, TLS and
# grant check up to the gateway's answer).
#   bench/tunnel_throughput.sh [--long] [build-dir] [seconds-per-run] [rounds]
#   (root; defaults: build/, 3 s, 3 rounds; --long: 10 s, 5 rounds, and a
#   1 GiB checked transfer per family through each tunnel path)
# HX_BENCH_PATHS lists the paths measured beside the direct one (default
# "vxlan offload plain gateway"); HX_BENCH_VERIFY_MB sets the size of each
# round's checked transfer (default 64).
# HX_BENCH_TUN_MTU=N sets the interface's MTU once tunshim has made it, to measure
# what another MTU would give; tunshim itself leaves the MTU at its default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
long=0
if [[ ${1:-} == --long ]]; then
  long=1
  shift
fi
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-$((long ? 10 : 3))}
rounds=${3:-$((long ? 5 : 3))}

if [[ ${HX_TESTBED:-} != 1 ]]; then
  long_option=()
  ((long)) && long_option=(--long)
  exec "$top/tests/common/netns_testbed.sh" "$0" "${long_option[@]}" "$build" "$seconds" "$rounds"
fi

readonly tunnel_addr=10.8.0.5 tunnel_addr6=fd08::5 relay_port=17000
readonly vxlan_addr=10.202.0.2 vxlan_addr6=fd22::2
readonly gateway_relay_port=17002 gateway_port=47002 iperf_port=5201 echo_port=5300
readonly connect_port=17500
readonly setup_count=50 verify_megabytes=${HX_BENCH_VERIFY_MB:-64} long_verify_megabytes=1024
ticks_per_second=$(getconf CLK_TCK)
readonly ticks_per_second
readonly families=(ipv4 ipv6) directions=(up down)
readonly parallel_flows=8 connections_in_flight=200
# A stalled tunnel must fail the run, not hang it.
readonly run_grace_seconds=30
read -r -a paths <<<"${HX_BENCH_PATHS:-vxlan offload plain gateway}"
readonly paths
bench_program() { # name
  if [[ -x $build/bin/$1 ]]; then echo "$build/bin/$1"; else echo "$build/bench/$1"; fi
}
probe=$(bench_program gateway_probe)
connect_rate=$(bench_program tcp_connect_rate)

# The launcher's semaphore, unposted. A named semaphore is a file in /dev/shm
# (here the bed's own) holding a sem_t, and a zeroed sem_t has the value 0.
make_stop_semaphore() {
  head -c 32 /dev/zero >/dev/shm/sem.a9e3aec4-add8-4acd-a4af-1f86b9f1ca70
}

# tunshim keeps running while a process of the client's name (its short name
# and its program file's name) is alive.
start_fake_client() {
  local folder
  folder=$(mktemp -d /run/hx-testbed/client-XXXXXX)
  ln -s "$(command -v sleep)" "$folder/qrvsdp-client-linux"
  "$folder/qrvsdp-client-linux" 100000 &
}

# A kernel VXLAN tunnel between the two hosts over the veth pair.
make_vxlan() {
  ip link add hxv0 type vxlan id 42 local "$HX_CLIENT_ADDR" remote "$HX_FAR_ADDR" \
    dstport 4789 dev hxc0
  ip -n "$HX_FAR_NS" link add hxv0 type vxlan id 42 local "$HX_FAR_ADDR" \
    remote "$HX_CLIENT_ADDR" dstport 4789 dev hxf0
  ip addr add 10.202.0.1/24 dev hxv0
  ip addr add fd22::1/64 dev hxv0 nodad
  ip -n "$HX_FAR_NS" addr add "$vxlan_addr/24" dev hxv0
  ip -n "$HX_FAR_NS" addr add "$vxlan_addr6/64" dev hxv0 nodad
  ip link set hxv0 up
  ip -n "$HX_FAR_NS" link set hxv0 up
}

cpu_ticks() { # utime + stime of a process
  awk '{print $14 + $15}' "/proc/$1/stat"
}

server_of() { # path family
  case $1/$2 in
  vxlan/ipv6) echo "$vxlan_addr6" ;;
  vxlan/*) echo "$vxlan_addr" ;;
  */ipv6) echo "$HX_SERVER_ADDR6" ;;
  *) echo "$HX_SERVER_ADDR" ;;
  esac
}

uses_tunshim() { [[ $1 == offload || $1 == plain || $1 == gateway ]]; }

# Prints "<megabits per second> <megabytes received>" of one iperf3 run (its
# byte counts are in units of 1024; with parallel flows, the sum's line). A
# run that fails or stalls (a busy machine can make iperf3 give up or hang) is
# tried once more.
measure() { # path family direction flows
  local options=(-c "$(server_of "$1" "$2")" -t "$seconds" -f m -P "$4")
  [[ $3 == down ]] && options+=(-R)
  local _ result
  for _ in 1 2; do
    result=$(timeout $((seconds + run_grace_seconds)) iperf3 "${options[@]}" 2>/dev/null |
      awk '/receiver/ {
        for (i = 1; i <= NF && $i != "sec"; i++) {}
        unit = $(i + 2)
        scale = unit == "GBytes" ? 1024 ^ 3 : unit == "MBytes" ? 1024 ^ 2 : unit == "KBytes" ? 1024 : 1
        last = $(i + 3) " " $(i + 1) * scale / 1e6
      }
      END { if (last != "") print last }') || true
    [[ -n $result ]] && { echo "$result"; return; }
  done
  echo "iperf3 failed for $*" >&2
  exit 1
}

# Prints "<connections per second> <failed connections>".
measure_connections() { # path family
  local completed failed rate
  read -r rate completed failed < <(timeout $((seconds + run_grace_seconds)) \
    "$connect_rate" connect "$(server_of "$1" "$2")" "$connect_port" \
    "$connections_in_flight" "$seconds")
  [[ -n $rate && -n $completed ]] || { echo "tcp_connect_rate failed for $*" >&2; exit 1; }
  echo "$rate $failed"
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

# Starts what a path needs beyond the direct veth and the VXLAN device.
start_path() { # path
  case $1 in
  offload) start_tunshim "$relay_port" ;;
  plain) start_tunshim "$relay_port" -offload off ;;
  gateway) start_gateway_path && start_tunshim "$gateway_relay_port" ;;
  esac
  if uses_tunshim "$1"; then
    local tun_path
    tun_path=$([[ $1 == plain ]] && echo plain || echo offload)
    grep -q "tun path: $tun_path" "$tunshim_output" ||
      { echo "tunshim did not take the $tun_path path: $(cat "$tunshim_output")" >&2; exit 1; }
  fi
}

stop_path() { # path
  if uses_tunshim "$1"; then
    kill -0 "$tunshim" 2>/dev/null || { echo "tunshim ended during the $1 runs" >&2; exit 1; }
    stop_tunshim
  fi
  if [[ $1 == gateway ]]; then stop_gateway_path; fi
}

# The relay and gateway of a path, whose CPU time is counted; 0: none.
path_relay() { if [[ $1 == gateway ]]; then echo "$gateway_relay"; else echo "$relay"; fi; }
path_gateway() { if [[ $1 == gateway ]]; then echo "$gateway"; else echo 0; fi; }
ticks_or_zero() { if [[ $1 == 0 ]]; then echo 0; else cpu_ticks "$1"; fi; }

# One checked transfer of that many MiB per family through the path; exits on
# a difference.
verify_path() { # path megabytes
  local family outcome
  for family in "${families[@]}"; do
    if ! outcome=$(timeout $((run_grace_seconds + $2)) \
      "$probe" verify "$(server_of "$1" "$family")" "$echo_port" "$2"); then
      echo "$2 MiB over $1 $family: the echoed data differ or did not arrive: $outcome" >&2
      exit 1
    fi
    echo "$2 $1 $family $outcome" >>"$checks"
  done
}

# Appends "round path family row figure megabytes tunshim-ticks relay-ticks
# gateway-ticks": row up or down (one flow), up8 or down8 (parallel flows;
# IPv4) with Mbit/s, or conn with connections per second and the failed ones
# in place of megabytes; the ticks are 0 on a path without that program.
record_path() { # round path
  local family direction flows figure megabytes t0 r0 g0 tunshim_pid=0 relay_pid=0 gateway_pid=0
  local rows=() row label
  if uses_tunshim "$2"; then
    tunshim_pid=$tunshim
    relay_pid=$(path_relay "$2")
    gateway_pid=$(path_gateway "$2")
  fi
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      rows+=("$family $direction 1")
    done
  done
  # The parallel and connection rows compare the direct path and its limit
  # with the one the product uses most.
  local many_rows=0
  [[ $2 == direct || $2 == vxlan || $2 == offload ]] && many_rows=1
  if ((many_rows)); then
    rows+=("ipv4 up $parallel_flows" "ipv4 down $parallel_flows")
  fi
  for row in "${rows[@]}"; do
    read -r family direction flows <<<"$row"
    t0=$(ticks_or_zero "$tunshim_pid")
    r0=$(ticks_or_zero "$relay_pid")
    g0=$(ticks_or_zero "$gateway_pid")
    read -r figure megabytes < <(measure "$2" "$family" "$direction" "$flows")
    label=$direction
    ((flows > 1)) && label=$direction$flows
    echo "$1 $2 $family $label $figure $megabytes $(($(ticks_or_zero "$tunshim_pid") - t0))" \
      "$(($(ticks_or_zero "$relay_pid") - r0)) $(($(ticks_or_zero "$gateway_pid") - g0))" \
      >>"$results"
  done
  if ((many_rows)); then
    for family in "${families[@]}"; do
      read -r figure megabytes < <(measure_connections "$2" "$family")
      echo "$1 $2 $family conn $figure $megabytes 0 0 0" >>"$results"
    done
  fi
  verify_path "$2" "$verify_megabytes"
  if ((long && $1 == 1)) && uses_tunshim "$2"; then
    verify_path "$2" "$long_verify_megabytes"
  fi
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
# Short connections by the thousand must not run out of ports.
sysctl -qw net.ipv4.ip_local_port_range="10000 65000"
ip netns exec "$HX_FAR_NS" sysctl -qw net.ipv4.tcp_tw_reuse=1

make_vxlan
ip netns exec "$HX_FAR_NS" iperf3 -s >/dev/null 2>&1 &
ip netns exec "$HX_FAR_NS" "$probe" echo :: "$echo_port" >/dev/null &
ip netns exec "$HX_FAR_NS" "$connect_rate" serve "$connect_port" &
make_stop_semaphore
start_fake_client
"$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$relay_port" \
  -egress-dev "$HX_EGRESS_DEV" >/dev/null &
relay=$!
sleep 0.3

results=$(mktemp /run/hx-testbed/bench-results-XXXXXX)
checks=$(mktemp /run/hx-testbed/bench-checks-XXXXXX)
setups=$(mktemp /run/hx-testbed/bench-setups-XXXXXX)
gateway_dir=$(mktemp -d /run/hx-testbed/bench-gateway-XXXXXX)
tunnel_mtu=-
for round in $(seq "$rounds"); do
  for path in direct "${paths[@]}"; do
    start_path "$path"
    record_path "$round" "$path"
    stop_path "$path"
  done
  if [[ " ${paths[*]} " == *" gateway "* ]]; then record_setup; fi
done

echo "${seconds}s per run, $rounds rounds, from the client host to the far host" \
  "(tunnel MTU $tunnel_mtu); rows: up/down one flow, up$parallel_flows/down$parallel_flows" \
  "parallel flows (Mbit/s), conn $connections_in_flight in flight (connections/s)"
echo
echo "Each round (CPU in s per GB):"
printf '%-5s %-8s %-6s %-6s %10s %7s %9s %9s %9s\n' round path family row figure ratio \
  "tunshim" "relay" "gateway"
awk -v hz="$ticks_per_second" '
  { line[NR] = $0; if ($2 == "direct") direct[$1 " " $3 " " $4] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      gb = f[6] / 1000
      if (f[4] == "conn")
        extra = f[6] > 0 ? sprintf("%d failed", f[6]) : ""
      else if (f[7] + f[8] + f[9] == 0)
        extra = ""
      else {
        extra = sprintf("%9.2f %9.2f", f[7] / hz / gb, f[8] / hz / gb)
        if (f[2] == "gateway") extra = extra sprintf(" %9.2f", f[9] / hz / gb)
      }
      printf "%-5s %-8s %-6s %-6s %10.0f %7.2f %s\n", f[1], f[2], f[3], f[4], f[5],
        f[5] / direct[f[1] " " f[3] " " f[4]], extra
    }
  }' "$results"
echo
echo "Medians over the rounds (ratio: median of each round's figure/direct; CPU in s per GB;" \
  "share: the relay's of tunshim and relay):"
printf '%-8s %-6s %-6s %10s %7s %9s %9s %9s %6s %9s\n' path family row figure ratio "tunshim" \
  "relay" "together" "share" "gateway"
awk -v hz="$ticks_per_second" \
  -v parallel="$parallel_flows" -v ratio_target=0.80 -v cpu_target=0.45 \
  -v connection_target=0.85 '
  function median(values, count,    i, j, t) {
    for (i = 2; i <= count; i++)
      for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
        t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
      }
    return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
  }
  function verdict(met) { return met ? "met" : "NOT MET" }
  { line[NR] = $0; if ($2 == "direct") direct[$1 " " $3 " " $4] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      key = f[2] " " f[3] " " f[4]
      if (!(key in count)) order[++keys] = key
      n = ++count[key]
      gb = f[6] / 1000
      cpu = f[4] != "conn" && f[7] + f[8] + f[9] > 0
      figure[key, n] = f[5]
      ratio[key, n] = f[5] / direct[f[1] " " f[3] " " f[4]]
      tcpu[key, n] = cpu ? f[7] / hz / gb : 0
      rcpu[key, n] = cpu ? f[8] / hz / gb : 0
      gcpu[key, n] = cpu ? f[9] / hz / gb : 0
      share[key, n] = cpu && f[7] + f[8] > 0 ? f[8] / (f[7] + f[8]) : 0
    }
    for (k = 1; k <= keys; k++) {
      key = order[k]
      n = count[key]
      delete a; delete b; delete c; delete d; delete e; delete g; delete s
      for (i = 1; i <= n; i++) {
        a[i] = figure[key, i]; b[i] = ratio[key, i]; c[i] = tcpu[key, i]
        d[i] = rcpu[key, i]; e[i] = tcpu[key, i] + rcpu[key, i]; g[i] = gcpu[key, i]
        s[i] = share[key, i]
      }
      split(key, f, " ")
      m_figure[key] = median(a, n); m_ratio[key] = median(b, n); m_cpu[key] = median(e, n)
      tunneled = f[1] == "offload" || f[1] == "plain" || f[1] == "gateway"
      if (tunneled && f[3] != "conn")
        printf "%-8s %-6s %-6s %10.0f %7.2f %9.2f %9.2f %9.2f %5.0f%%%s\n", f[1], f[2], f[3],
          m_figure[key], m_ratio[key], median(c, n), median(d, n), m_cpu[key],
          100 * median(s, n), f[1] == "gateway" ? sprintf(" %9.2f", median(g, n)) : ""
      else
        printf "%-8s %-6s %-6s %10.0f %7.2f\n", f[1], f[2], f[3], m_figure[key], m_ratio[key]
    }
    print ""
    print "Targets (offload path, medians):"
    printf "%-48s %8s %8s %s\n", "measure", "figure", "target", ""
    for (k = 1; k <= keys; k++) {
      split(order[k], f, " ")
      if (f[1] != "offload") continue
      limit = "vxlan " f[2] " " f[3]
      limit_note = limit in m_ratio ? " (vxlan " sprintf("%.2f", m_ratio[limit]) ")" : ""
      if (f[3] == "up" || f[3] == "down") {
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": ratio to direct" limit_note,
          m_ratio[order[k]], ">= " ratio_target, verdict(m_ratio[order[k]] >= ratio_target)
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": tunshim + relay CPU s per GB",
          m_cpu[order[k]], "<= " cpu_target, verdict(m_cpu[order[k]] <= cpu_target)
      } else if (f[3] == "conn") {
        printf "%-48s %8.2f %8s %s\n", f[2] " connections/s: ratio to direct" limit_note,
          m_ratio[order[k]], ">= " connection_target,
          verdict(m_ratio[order[k]] >= connection_target)
      } else {
        single = substr(f[3], 1, length(f[3]) - length(parallel))
        speedup = m_figure[order[k]] / m_figure["offload " f[2] " " single]
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": " parallel " flows / one flow", speedup,
          ">= 1", verdict(speedup >= 1)
      }
    }
  }' "$results"
echo
echo "Checked transfers (to the echo server and back, SHA-256 of both ways compared):"
awk '{ key = $1 " MiB: " $2 " " $3; count[key]++; if ($4 == "identical") same[key]++ }
  END { for (key in count) printf "  %d of %d identical, %s\n", same[key], count[key], key }' \
  "$checks" | sort -t, -k2 -V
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
