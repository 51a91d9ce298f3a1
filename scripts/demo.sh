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
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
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
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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

"$simulator" --scenario "$top/tools/controller-sim/demo-scenario.json" --port 0 \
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
