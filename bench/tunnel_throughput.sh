#!/usr/bin/env bash
# Throughput and connection set-up from the client host to the far host of the
# namespace test bed (tests/common/netns_testbed.sh), each round measuring every
# path: the direct veth path; a kernel VXLAN tunnel over the same veth (the
# practical limit of a path through a second device); tunshim with offloads and
# tunshim on a plain device ("-offload off"), each through the test relay.
# Rows: bulk TCP with one flow, IPv4 and IPv6, both directions (iperf3 and
# iperf3 -R); eight parallel flows (IPv4); short connections per second with
# many in flight (bench/tcp_connect_rate). Each figure is a ratio to the direct
# figure of the same row in its own round; the summary gives the medians over
# the rounds, with tunshim's and the relay's CPU seconds per gigabyte, and
# checks the targets.
#   bench/tunnel_throughput.sh [--long] [build-dir] [seconds-per-run] [rounds]
#   (root; defaults: build/, 3 s, 3 rounds; --long: 10 s, 5 rounds, and a
#   1 GiB transfer each way per tunnel path whose SHA-256 must match)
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
readonly vxlan_addr=10.202.0.2 vxlan_addr6=fd22::2 connect_port=17500 sha_port=17600
readonly ticks_per_second=$(getconf CLK_TCK)
readonly families=(ipv4 ipv6) directions=(up down) paths=(direct vxlan offload plain)
readonly parallel_flows=8 connections_in_flight=200
readonly sha_bytes=$((1 << 30))
# A stalled tunnel must fail the run, not hang it.
readonly run_grace_seconds=30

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

# Prints "<megabits per second> <megabytes received>" of one iperf3 run (its
# byte counts are in units of 1024; with parallel flows, the sum's line). A
# run that fails (a busy machine can make iperf3 give up) is tried once more.
measure() { # path family direction flows
  local options=(-c "$(server_of "$1" "$2")" -t "$seconds" -f m -P "$4")
  [[ $3 == down ]] && options+=(-R)
  local attempt result
  for attempt in 1 2; do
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
    "$build/bench/tcp_connect_rate" connect "$(server_of "$1" "$2")" "$connect_port" \
    "$connections_in_flight" "$seconds")
  [[ -n $rate ]] || { echo "tcp_connect_rate failed for $*" >&2; exit 1; }
  echo "$rate $failed"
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

# Appends "round path family row figure megabytes tunshim-ticks relay-ticks": row
# up or down (one flow), up8 or down8 (parallel flows; IPv4) with Mbit/s, or
# conn with connections per second and the failed ones in place of megabytes.
record_path() { # round path
  local family direction figure megabytes t0 r0 tunneled=0 rows=()
  [[ $2 == offload || $2 == plain ]] && tunneled=1
  for family in "${families[@]}"; do
    for direction in "${directions[@]}"; do
      rows+=("$family $direction 1")
    done
  done
  # The parallel and connection rows compare the direct path with the one the
  # product uses.
  if [[ $2 != plain ]]; then
    rows+=("ipv4 up $parallel_flows" "ipv4 down $parallel_flows")
  fi
  local row flows
  for row in "${rows[@]}"; do
    read -r family direction flows <<<"$row"
    ((tunneled)) && { t0=$(cpu_ticks "$tunshim"); r0=$(cpu_ticks "$relay"); }
    read -r figure megabytes < <(measure "$2" "$family" "$direction" "$flows")
    local label=$direction
    ((flows > 1)) && label=$direction$flows
    if ((tunneled)); then
      echo "$1 $2 $family $label $figure $megabytes $(($(cpu_ticks "$tunshim") - t0))" \
        "$(($(cpu_ticks "$relay") - r0))" >>"$results"
    else
      echo "$1 $2 $family $label $figure $megabytes 0 0" >>"$results"
    fi
  done
  if [[ $2 != plain ]]; then
    for family in "${families[@]}"; do
      read -r figure megabytes < <(measure_connections "$2" "$family")
      echo "$1 $2 $family conn $figure $megabytes 0 0" >>"$results"
    done
  fi
}

# Sends sha_bytes of random bytes each way through the far host and compares
# the SHA-256 of what left with what arrived. Returns non-zero on a mismatch.
check_digests() { # path
  local family digests
  for family in "${families[@]}"; do
    for direction in up down; do
      digests=$(python3 - "$(server_of "$1" "$family")" "$direction" <<'PY'
import hashlib, os, socket, subprocess, sys, threading
server, direction = sys.argv[1], sys.argv[2]
port, total, chunk = int(os.environ["sha_port"]), int(os.environ["sha_bytes"]), 1 << 20
peer = subprocess.Popen(["ip", "netns", "exec", os.environ["HX_FAR_NS"], "python3", "-c", """
import hashlib, os, socket, sys
listener = socket.socket(socket.AF_INET6)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("::", int(sys.argv[1]))); listener.listen(1); print("ready", flush=True)
connection, _ = listener.accept(); digest = hashlib.sha256(); total = int(sys.argv[2])
if sys.argv[3] == "up":
    while data := connection.recv(1 << 20): digest.update(data)
else:
    while total > 0:
        data = os.urandom(min(total, 1 << 20)); digest.update(data); connection.sendall(data); total -= len(data)
    connection.shutdown(socket.SHUT_WR)
print(digest.hexdigest(), flush=True)
""", str(port), str(total), direction], stdout=subprocess.PIPE, text=True)
peer.stdout.readline()
connection = socket.create_connection((server, port))
digest = hashlib.sha256()
if direction == "up":
    while total > 0:
        data = os.urandom(min(total, chunk)); digest.update(data); connection.sendall(data); total -= len(data)
    connection.shutdown(socket.SHUT_WR)
else:
    while data := connection.recv(chunk): digest.update(data)
connection.close()
print(digest.hexdigest(), peer.stdout.readline().strip())
PY
      )
      read -r here there <<<"$digests"
      if [[ -z $here || $here != "$there" ]]; then
        echo "1 GiB $direction over $1 $family: SHA-256 differs ($digests)" >&2
        return 1
      fi
      echo "1 GiB $direction over $1 $family: SHA-256 identical"
    done
  done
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
ip netns exec "$HX_FAR_NS" "$build/bench/tcp_connect_rate" serve "$connect_port" &
make_stop_semaphore
start_fake_client
"$build/bin/tunnel-relay" -ip "$tunnel_addr" -ipv6 "$tunnel_addr6" -port "$relay_port" \
  -egress-dev "$HX_EGRESS_DEV" >/dev/null &
relay=$!
sleep 0.3

export sha_port sha_bytes
results=$(mktemp /run/hx-testbed/bench-results-XXXXXX)
digest_log=$(mktemp /run/hx-testbed/bench-digests-XXXXXX)
for round in $(seq "$rounds"); do
  for path in "${paths[@]}"; do
    case $path in
    offload) start_tunshim ;;
    plain) start_tunshim -offload off ;;
    esac
    if [[ $path == offload || $path == plain ]]; then
      grep -q "tun path: $path" "$tunshim_output" ||
        { echo "tunshim did not take the $path path: $(cat "$tunshim_output")" >&2; exit 1; }
    fi
    record_path "$round" "$path"
    if ((long && round == 1)) && [[ $path == offload || $path == plain ]]; then
      check_digests "$path" >>"$digest_log"
    fi
    if [[ $path == offload || $path == plain ]]; then
      kill -0 "$tunshim" 2>/dev/null || { echo "tunshim ended during the $path runs" >&2; exit 1; }
      stop_tunshim
    fi
  done
done

echo "${seconds}s per run, $rounds rounds, from the client host to the far host" \
  "(tunnel MTU $tunnel_mtu); rows: up/down one flow, up$parallel_flows/down$parallel_flows" \
  "parallel flows (Mbit/s), conn $connections_in_flight in flight (connections/s)"
cat "$digest_log"
echo
echo "Each round:"
printf '%-5s %-8s %-6s %-6s %10s %7s %9s %9s\n' round path family row figure ratio \
  "tunshim" "relay"
awk -v hz="$ticks_per_second" '
  { line[NR] = $0; if ($2 == "direct") direct[$1 " " $3 " " $4] = $5 }
  END {
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      gb = f[6] / 1000
      if (f[4] == "conn")
        extra = f[6] > 0 ? sprintf("%d failed", f[6]) : ""
      else
        extra = f[7] + f[8] == 0 ? "" : sprintf("%9.2f %9.2f", f[7] / hz / gb, f[8] / hz / gb)
      printf "%-5s %-8s %-6s %-6s %10.0f %7.2f %s\n", f[1], f[2], f[3], f[4], f[5],
        f[5] / direct[f[1] " " f[3] " " f[4]], extra
    }
  }' "$results"
echo
echo "Medians over the rounds (ratio: median of each round's figure/direct; CPU in s per GB):"
printf '%-8s %-6s %-6s %10s %7s %9s %9s %9s\n' path family row figure ratio "tunshim" \
  "relay" "together"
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
      figure[key, n] = f[5]
      ratio[key, n] = f[5] / direct[f[1] " " f[3] " " f[4]]
      tcpu[key, n] = f[4] == "conn" ? 0 : f[7] / hz / gb
      rcpu[key, n] = f[4] == "conn" ? 0 : f[8] / hz / gb
    }
    for (k = 1; k <= keys; k++) {
      key = order[k]
      n = count[key]
      delete a; delete b; delete c; delete d; delete e
      for (i = 1; i <= n; i++) {
        a[i] = figure[key, i]; b[i] = ratio[key, i]; c[i] = tcpu[key, i]
        d[i] = rcpu[key, i]; e[i] = tcpu[key, i] + rcpu[key, i]
      }
      split(key, f, " ")
      m_figure[key] = median(a, n); m_ratio[key] = median(b, n); m_cpu[key] = median(e, n)
      if (f[1] == "offload" || f[1] == "plain") {
        if (f[3] == "conn")
          printf "%-8s %-6s %-6s %10.0f %7.2f\n", f[1], f[2], f[3], m_figure[key], m_ratio[key]
        else
          printf "%-8s %-6s %-6s %10.0f %7.2f %9.2f %9.2f %9.2f\n", f[1], f[2], f[3],
            m_figure[key], m_ratio[key], median(c, n), median(d, n), m_cpu[key]
      } else
        printf "%-8s %-6s %-6s %10.0f %7.2f\n", f[1], f[2], f[3], m_figure[key], m_ratio[key]
    }
    print ""
    print "Targets (offload path, medians):"
    printf "%-48s %8s %8s %s\n", "measure", "figure", "target", ""
    for (k = 1; k <= keys; k++) {
      split(order[k], f, " ")
      if (f[1] != "offload") continue
      if (f[3] == "up" || f[3] == "down") {
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": ratio to direct (vxlan " \
          sprintf("%.2f", m_ratio["vxlan " f[2] " " f[3]]) ")", m_ratio[order[k]], ">= " ratio_target,
          verdict(m_ratio[order[k]] >= ratio_target)
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": tunshim + relay CPU s per GB",
          m_cpu[order[k]], "<= " cpu_target, verdict(m_cpu[order[k]] <= cpu_target)
      } else if (f[3] == "conn") {
        printf "%-48s %8.2f %8s %s\n", f[2] " connections/s: ratio to direct (vxlan " \
          sprintf("%.2f", m_ratio["vxlan " f[2] " conn"]) ")", m_ratio[order[k]],
          ">= " connection_target, verdict(m_ratio[order[k]] >= connection_target)
      } else {
        single = substr(f[3], 1, length(f[3]) - length(parallel))
        speedup = m_figure[order[k]] / m_figure["offload " f[2] " " single]
        printf "%-48s %8.2f %8s %s\n", f[2] " " f[3] ": " parallel " flows / one flow", speedup,
          ">= 1", verdict(speedup >= 1)
      }
    }
  }' "$results"
