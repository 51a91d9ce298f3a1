# Walks the client, running under Xvfb, through every login stage and writes a
# screenshot of each. Sourced by demo.sh, which sets build, shots, work,
# socket and DISPLAY and starts the client and the simulator.

tour_step=0

shot() {
  tour_step=$((tour_step + 1))
  sleep 0.6
  "$build/bin/hx-screenshot" "$shots/$(printf '%02d' "$tour_step")-$1.png"
}

# The first visible window with that exact title, waiting up to 20 s.
window_named() {
  timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}

gone() {
  local _
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.2; }
# Clears the edit at x,y of a window and types text into it.
type_at() {
  click "$1" "$2" "$3"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 "$4"
}
# Presses keys with the pointer over a window, which gives it the keyboard.
keys_to() {
  xdotool mousemove --window "$1" 5 5
  sleep 0.2
  shift
  xdotool key "$@"
}

sessions_in() { control '{"cmd":"status"}' | grep -c "\"stage\":\"$1\"" || true; }
wait_logged_in() {
  local _
  for _ in $(seq 100); do [[ $(sessions_in logged_in) -gt 0 ]] && return 0; sleep 0.2; done
  echo "the login did not complete" >&2
  return 1
}
# The controller sends the user off; the login window comes back with the notice.
send_offline() {
  control '{"cmd":"notice","command":"offline_notify","content":{"message":"演示：管理员已将你下线"}}' >/dev/null
  shot "$1"
  keys_to "$(window_named 信息提示)" Return
  gone 信息提示
}

# Login window geometry (its form): the edits, the mode corner, the QR refresh
# and the external login button of the "其他登录方式" strip.
user_x=200 user_y=200 password_y=255 mode_x=352 mode_y=146 refresh_x=200 refresh_y=240
wechat_x=200 wechat_y=449

run_tour() {
  local login box prompt trust
  login=$(window_named QorvexSDP)
  shot login-form

  type_at "$login" $user_x $user_y demo
  type_at "$login" $user_x $password_y wrong-password
  keys_to "$login" Return
  box=$(window_named 信息提示)
  shot wrong-password
  keys_to "$box" Return
  gone 信息提示

  control '{"cmd":"captcha","user":"demo","required":true}' >/dev/null
  type_at "$login" $user_x $user_y demo2
  type_at "$login" $user_x $user_y demo
  click "$login" $user_x $password_y
  shot captcha
  control '{"cmd":"captcha","user":"demo","required":false}' >/dev/null

  type_at "$login" $user_x $user_y alice
  type_at "$login" $user_x $password_y Alice@2024
  keys_to "$login" Return
  prompt=$(window_named 二次认证)
  shot second-factor
  keys_to "$prompt" $(control '{"cmd":"otp","user":"alice"}' | sed -E 's/.*"code":"([0-9]+)".*/\1/' | sed 's/./& /g') Return
  trust=$(window_named 信任设备)
  shot device-trust
  keys_to "$trust" Return
  wait_logged_in
  shot logged-in
  send_offline forced-offline

  type_at "$login" $user_x $user_y carol
  type_at "$login" $user_x $password_y Carol@2024
  keys_to "$login" Return
  prompt=$(window_named 二次认证)
  keys_to "$prompt" Down
  shot approver
  keys_to "$prompt" Return
  wait_logged_in
  send_offline forced-offline-again

  type_at "$login" $user_x $user_y bob
  type_at "$login" $user_x $password_y Bob@2024
  keys_to "$login" Return
  prompt=$(window_named 二次认证)
  click "$prompt" 324 193
  shot authenticator-key
  keys_to "$prompt" Escape
  gone 二次认证

  click "$login" $mode_x $mode_y
  shot qr-code
  control '{"cmd":"qr_scan"}' >/dev/null
  shot qr-code-scanned
  control '{"cmd":"qr_expire"}' >/dev/null
  shot qr-code-expired
  click "$login" $refresh_x $refresh_y
  sleep 1
  control '{"cmd":"qr_confirm","user":"demo"}' >/dev/null
  wait_logged_in
  shot qr-logged-in
  send_offline forced-offline-after-qr

  # External login: the simulator's login page in the Qt WebEngine view
  # redirects back with a code at once, and the client logs in with it.
  click "$login" $mode_x $mode_y
  shot external-login-strip
  click "$login" $wechat_x $wechat_y
  wait_logged_in
  shot external-login-logged-in
}
