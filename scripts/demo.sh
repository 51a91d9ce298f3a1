#!/usr/bin/env bash
# The client against a local controller simulator running the demo scenario.
#
#   scripts/demo.sh [--screenshots DIR]
#
# Everything it makes lives in one private temporary folder: the simulator's
# throw-away certificate authority, and a HOME of its own whose
# "Documents/QRVSDP Files" is the client's data folder, so the user's real one
# is never touched. Ctrl-C (or the end of the run) stops both programs and
# removes that folder.
#
# As root, where network namespaces can be made, the demo's resources live on
# a protected host in a namespace of their own, behind a tunnel-gateway in
# another; the tunnel launcher carries the client's tunnel to them, and the
# script prints which addresses to try. Otherwise the gateways are names only.
#
# With a display the login window opens for you. Without one, the client runs
# under Xvfb and the script walks it through every login stage and every page
# of the main window, writing a screenshot of each into DIR (default:
# ./demo-screenshots), then stops.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
shots=$PWD/demo-screenshots
while [[ $# -gt 0 ]]; do
  case $1 in
    --screenshots) shots=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

client=$build/bin/qrvsdp-client-linux
simulator=$build/bin/controller-sim
control_tool=$build/bin/controller-sim-control
if [[ ! -x $client || ! -x $simulator || ! -x $control_tool || ! -x $build/bin/hx-screenshot ]]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" "$build"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qrvsdp-demo.XXXXXX")
chmod 700 "$work"
pids=()
namespaces=()
cleanup() {
  local pid ns
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Deleting a namespace takes its links (and their peers on this host) along.
  for ns in "${namespaces[@]}"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
mkdir -p "$HOME/Documents" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
data="$HOME/Documents/QRVSDP Files"
socket=$work/control.sock

# ---- As root: the protected network behind a gateway -------------------------
# This host reaches the gateway over gw_link; the gateway host reaches the
# protected host, and forwards nothing. Only the tunnel routes the protected
# network from here.
readonly gw_ns=qrvsdp-demo-gw-$$ res_ns=qrvsdp-demo-res-$$ gw_link=hxdemo$$
readonly here_addr=10.210.0.1 gw_addr=10.210.0.2 gw_port=47001
readonly granted_addr=10.201.0.80 refused_addr=10.201.0.81
scenario=$top/tools/controller-sim/demo-scenario.json
protected=no

make_protected_network() {
  ip netns add "$gw_ns" && namespaces+=("$gw_ns") &&
    ip netns add "$res_ns" && namespaces+=("$res_ns") &&
    ip link add "$gw_link" type veth peer name hxw0 netns "$gw_ns" &&
    ip addr add "$here_addr/24" dev "$gw_link" && ip link set "$gw_link" up &&
    ip -n "$gw_ns" link set lo up &&
    ip -n "$gw_ns" addr add "$gw_addr/24" dev hxw0 && ip -n "$gw_ns" link set hxw0 up &&
    ip -n "$gw_ns" link add hxp0 type veth peer name hxq0 netns "$res_ns" &&
    ip -n "$gw_ns" addr add 10.211.0.1/24 dev hxp0 && ip -n "$gw_ns" link set hxp0 up &&
    ip -n "$gw_ns" route add 10.201.0.0/24 via 10.211.0.2 &&
    ip netns exec "$gw_ns" sysctl -qw net.ipv4.ip_forward=0 &&
    ip -n "$res_ns" link set lo up &&
    ip -n "$res_ns" addr add 10.211.0.2/24 dev hxq0 && ip -n "$res_ns" link set hxq0 up &&
    ip -n "$res_ns" route add default via 10.211.0.1 &&
    ip -n "$res_ns" addr add "$granted_addr/32" dev lo &&
    ip -n "$res_ns" addr add "$refused_addr/32" dev lo
}

# The protected host's web server, the gateway with its keys, the tunnel
# launcher, and the scenario naming the gateway and its one resource.
start_protected_network() {
  mkdir -p "$work/site"
  echo "<h1>A page behind the gateway</h1>" >"$work/site/index.html"
  ip netns exec "$res_ns" python3 -m http.server 80 --bind 0.0.0.0 --directory "$work/site" \
    >"$work/protected-web.log" 2>&1 &
  pids+=($!)
  "$build/bin/controller-sim-gateway-folder" "$work/gateway" "$gw_addr" "$work/grant.key" || return 1
  ip netns exec "$gw_ns" "$build/bin/tunnel-gateway" --dir "$work/gateway" \
    --listen "$gw_addr:$gw_port" >"$work/gateway.out" 2>"$work/gateway.log" &
  pids+=($!)
  mkdir -p "$work/launcher"
  "$build/bin/tunnel-launcher" --allow-user 0 --socket "$work/launcher/launcher.sock" \
    --state-dir "$work/launcher" >"$work/launcher.out" 2>"$work/launcher.log" &
  pids+=($!)
  local _
  for _ in $(seq 100); do
    grep -q "listening on" "$work/gateway.out" 2>/dev/null &&
      grep -q "tunnel-launcher ready" "$work/launcher.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "listening on" "$work/gateway.out" && grep -q "ready" "$work/launcher.out" || return 1
  # No tunnel DNS: datagrams do not pass the gateway, and this host's names
  # must keep resolving while the tunnel is on.
  jq --arg key "$work/grant.key" --arg gw "$gw_addr:$gw_port" --arg folder "$work/gateway" \
    --arg resource "$granted_addr:80/tcp" '
      .controller.grant_key = $key
      | .gateways = [{gwhost: $gw, gwname: "受保护网关", listen: $gw, folder: $folder,
                      resources: [$resource]}] + .gateways
      | .tunnel += {ipv6: "", dns: [], dns6: [], networks: ["10.201.0.0/24"]}' \
    "$scenario" >"$work/scenario.json" || return 1
  scenario=$work/scenario.json
}

if [[ $(id -u) -eq 0 ]] && command -v ip >/dev/null && command -v jq >/dev/null &&
  make_protected_network 2>"$work/netns.log"; then
  if start_protected_network; then
    protected=yes
  else
    echo "The gateway or the launcher did not start (logs in $work); the gateways are names only." >&2
  fi
elif [[ $(id -u) -eq 0 ]]; then
  echo "No network namespaces here ($(head -n 1 "$work/netns.log" 2>/dev/null)); the gateways are names only." >&2
fi

"$simulator" --scenario "$scenario" --port 0 \
  --port-file "$work/port" --tls-dir "$work/tls" --install-client "$data" \
  --control "$socket" 2>"$work/controller.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/port && -S $socket ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { cat "$work/controller.log" >&2; echo "the simulator did not start" >&2; exit 1; }
port=$(cat "$work/port")

# Requests sent before any login (captcha, login configuration) carry the
# controller's address but not its port; the library then uses its default
# port, here the simulator's.
echo "default_port = $port" >"$data/platform/platformsdk.conf"
if [[ $protected == yes ]]; then
  echo "tunnel_launcher = $work/launcher/launcher.sock" >>"$data/platform/platformsdk.conf"
fi

# One node for the simulator, as a user would add it in the node dialog.
mkdir -p "$data/config"
cat >"$data/config/hxconfig.ini" <<INI
[global]
count=1
selected=0

[server0]
node_name=演示控制器
server_addr=127.0.0.1
server_port=$port
INI

control() { "$control_tool" "$socket" "$1"; }

cat <<TEXT
Controller simulator on 127.0.0.1:$port (log: $work/controller.log)

Demo users (password login):
  demo  / Demo@2024   plain login
  alice / Alice@2024  authenticator code, then device trust
  bob   / Bob@2024    authenticator not yet bound (bind it from the prompt), then a forced password change
  carol / Carol@2024  approval by an approver of her list
  Three wrong passwords in a row make the next login need the captcha.
  "企业微信" (other ways to log in): the simulator's login page signs demo in.

Control commands, from another terminal:  $control_tool $socket 'COMMAND'
  {"cmd":"otp","user":"alice"}                 the current authenticator code of alice
  {"cmd":"qr_scan"}                            the phone scanned the QR code
  {"cmd":"qr_confirm","user":"demo"}           ... and confirmed it as demo
  {"cmd":"qr_expire"}                          the QR code expired
  {"cmd":"captcha","user":"demo","required":true}   demo's next login needs a captcha
  {"cmd":"notice","command":"offline_notify","content":{"message":"管理员已将你下线"}}
  {"cmd":"drop","resume":false}                the controller forgets the session
  {"cmd":"gateway","index":1,"up":true}        the second gateway comes up (tunnel on)
  {"cmd":"gateways","gateways":[{"gwhost":"127.0.0.1:60003","gwname":"分部网关","up":true}]}
                                               the controller sends a new gateway list
  {"cmd":"status"}                             sessions and the QR code waiting for a scan
TEXT

if [[ $protected == yes ]]; then
  cat <<TEXT

Protected network (10.201.0.0/24) behind the gateway $gw_addr:$gw_port (log: $work/gateway.log):
  curl http://$granted_addr/    granted: answers through the gateway while the tunnel is on
  curl http://$refused_addr/    outside the grant: the gateway refuses it and logs why
  With the tunnel off neither answers: no route from this host leads there.
  The gateway is hidden: its port answers only sources whose session knocked.
TEXT
fi

# The external login's web view (Qt WebEngine) refuses to start as root
# unless Chromium's sandbox is switched off.
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

if [[ -n ${DISPLAY:-} ]]; then
  echo "Starting the client; Ctrl-C stops it and the simulator."
  "$client" &
  pids+=($!)
  wait "${pids[-1]}" || true
  exit 0
fi

# ---- No display: Xvfb, and a walk through the login stages -------------------
exec_tour() {
  local display
  for display in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=:$display
  # Xvfb has no GPU: the web view renders in software.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  mkdir -p "$shots"
  "$client" >"$work/client.log" 2>&1 &
  pids+=($!)
  source "$top/scripts/demo-tour.sh"
  run_tour
}
exec_tour
echo "Screenshots of every login stage and page: $shots"
ls "$shots"
