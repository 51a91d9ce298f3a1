#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Quiet when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang libclang-rt-dev
  qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5test5
  liblog4cpp5-dev libcjson-dev libqrencode-dev libevent-dev
  libcurl4-openssl-dev zlib1g-dev libssl-dev openssl locales
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 net-tools procps iperf3 xvfb xauth fonts-noto-cjk librsvg2-bin
  qtwebengine5-dev microsocks
  zbar-tools xdotool libx11-dev libxdamage-dev libqt5x11extras5-dev xcompmgr
  # the desktop test bed: a real window manager and tray; the compositor watch
  openbox x11-utils libxcb1-dev libxcb-xfixes0-dev trayer
  dpkg-dev clang-format
  # package.sh's checks: lintian, and systemd for systemd-analyze (no daemon runs)
  lintian systemd
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
