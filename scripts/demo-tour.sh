# Walks the client, running under Xvfb, through every login stage and then
# every page and window of the main window, and writes a screenshot of each. Sourced by demo.sh, which sets build, shots, work,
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
  tour_pages
}

# Main window geometry (its form): title-bar buttons, the data-center button
# of the status bar, the first device row's details button, the settings tabs.
# The pages lie below the demo controller's version notice strip (28 px).
devices_x=411 settings_x=569 title_y=37 portrait_x=811 menu_x=902
data_center_x=946 data_center_y=660 details_x=857 details_y=233 system_tab_x=98 system_tab_y=181
# The run log's query button; the close buttons of the run log and help windows.
query_x=696 query_y=68 log_close_x=740 help_close_x=540 close_y=18

tour_pages() {
  local main log
  main=$(window_named QorvexSDP)
  click "$main" $devices_x $title_y
  shot devices
  click "$main" $details_x $details_y
  shot device-card
  keys_to "$(window_named 设备详情)" Escape
  gone 设备详情

  click "$main" $data_center_x $data_center_y
  shot data-center
  control '{"cmd":"gateways","gateways":[{"gwhost":"127.0.0.1:60003","gwname":"分部网关","up":true},{"gwhost":"127.0.0.1:60001","gwname":"总部网关","up":true}]}' >/dev/null
  shot data-center-changed

  click "$main" $settings_x $title_y
  shot settings-password
  click "$main" $system_tab_x $system_tab_y
  shot settings-system

  click "$main" $portrait_x $title_y
  shot user-popup
  xdotool key Escape

  click "$main" $menu_x $title_y
  xdotool key Down Return
  log=$(window_named 运行日志)
  click "$log" $query_x $query_y
  shot run-log
  click "$log" $log_close_x $close_y
  gone 运行日志
  click "$main" $menu_x $title_y
  xdotool key Down Down Return
  shot help
  click "$(window_named 使用帮助)" $help_close_x $close_y
  gone 使用帮助
}
