#!/usr/bin/env bash
# Load on the controller simulator through the real platform library:
# 1,000 concurrent sessions (knock, login, two requests each) while a flood
# of garbage and valid installation knocks from many loopback sources runs
# and a user logs in with a password; then, while the sessions keep sending
# requests, a burst of 1,000 knocks. Reports login and request latency
# (p50/p99) against sessions run one at a time in the same run, the knock
# burst's wait (p50/p99/max) against the same burst on the idle controller,
# the answer times of right and wrong password knocks, the simulator's peak
# memory against its memory when idle, and how long its knock thread waited
# for a CPU.
#
#   bench/platform_load.sh [build-dir] [sessions] [flood]   (defaults: build 1000 10000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
sessions=${2:-1000}
flood=${3:-10000}
simulator=$build/bin/controller-sim
driver=$build/bench/platform_load
[[ -x $simulator && -x $driver ]] || { echo "build controller-sim and platform_load first" >&2; exit 2; }

# Every session is a process with its own descriptors; the simulator holds one
# connection and one thread per session. The clients share this machine's CPU
# (with whatever else runs on it), so the scenario gives a handshake and a
# first message a minute rather than ten seconds.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d "${TMPDIR:-/tmp}/hx-load.XXXXXX")
chmod 700 "$work"
pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# All sessions come from this machine's one address and one user, so the
# per-source and per-user limits are raised to the run's size.
places=$(( sessions * 2 > 4096 ? sessions * 2 : 4096 ))
cat >"$work/scenario.json" <<JSON
{
  "controller": {"knock_secret": "load-installation-secret", "max_connections": $places,
                 "max_connections_per_source": $places, "max_handshakes_per_source": $places,
                 "max_sessions_per_user": $places, "firewall_open_seconds": 60,
                 "unfinished_frame_seconds": 60, "handshake_seconds": 60,
                 "external_codes": {"load-code": "load"}},
  "users": [{"user": "load", "password": "Load@2024"}, {"user": "demo", "password": "Demo@2024"}],
  "resources": [{"resid": "r-mail", "name": "Mail", "groupid": "g1", "link": "https://mail.example/"},
                {"resid": "r-oa", "name": "OA", "groupid": "g1", "link": "https://oa.example/"}],
  "visible_resources": [{"resid": "r-crm", "name": "CRM", "status": "0"}],
  "gateways": [{"gwhost": "127.0.0.1:1", "gwname": "gw"}],
  "pushes": {"menu": {"menus": [{"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1}]}}
}
JSON

"$simulator" --scenario "$work/scenario.json" --port 0 --port-file "$work/port" \
  --tls-dir "$work/tls" --install-client "$work/template" 2>"$work/simulator.log" &
pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { cat "$work/simulator.log" >&2; exit 1; }
port=$(cat "$work/port")
sleep 0.5
idle_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
ticks_before=$(cpu_ticks)
started=$(date +%s.%N)

mkdir "$work/sessions"
status=0
"$driver" --port "$port" --template "$work/template" --work "$work/sessions" \
  --sessions "$sessions" --baseline 20 --flood "$flood" || status=$?

ended=$(date +%s.%N)
# The knock thread's time on a CPU and waiting for one (schedstat: ns, ns).
for task in /proc/"$pid"/task/*; do
  [[ $(cat "$task/comm" 2>/dev/null) == knocks ]] && read -r knock_run knock_wait _ <"$task/schedstat"
done
ticks=$(( $(cpu_ticks) - ticks_before ))
peak_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
awk -v idle="$idle_kb" -v peak="$peak_kb" 'BEGIN {
  printf "simulator memory: idle %.1f MiB, peak %.1f MiB (x%.1f)\n", idle / 1024, peak / 1024, peak / idle }'
awk -v ticks="$ticks" -v hz="$(getconf CLK_TCK)" -v from="$started" -v to="$ended" 'BEGIN {
  printf "simulator CPU: %.1f s in %.1f s of the run (%.0f%% of one core)\n", ticks / hz, to - from,
         100 * ticks / hz / (to - from) }'
[[ -n ${knock_run:-} ]] && awk -v run="$knock_run" -v wait="$knock_wait" 'BEGIN {
  printf "knock thread: %.2f s on a CPU, %.2f s ready but waiting for one\n", run / 1e9, wait / 1e9 }'
echo "simulator threads at the end: $threads; log lines: $(wc -l <"$work/simulator.log")"
echo "refusals and closures the simulator logged (rationed):"
grep -o "closed: [a-z ]*\|handshake with [0-9.]* failed: [a-zA-Z ]*\|refused: [a-z ]*\|[0-9]* lines about unproven input were not logged" \
  "$work/simulator.log" | sed 's/^[0-9]* lines/N lines/' | sort | uniq -c | sort -rn | head -8
exit $status
