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
  # the resolver back ends' library, and the private system bus of their test bed
  libsystemd-dev dbus-daemon
)
# openresolv conflicts with systemd-resolved's resolvconf: the test bed mounts an
# unpacked copy over its own /usr, and the host keeps whichever it had.
openresolv_tree=/usr/local/lib/hx-testbed/openresolv

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

missing=()
for pkg in "${packages[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
resolved_missing=false
installed systemd-resolved || resolved_missing=true
openresolv_missing=false
[[ -x $openresolv_tree/sbin/resolvconf ]] || openresolv_missing=true
[[ ${#missing[@]} -eq 0 && $resolved_missing == false && $openresolv_missing == false ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# systemd-resolved runs only inside the tunnel test bed. Its package turns the
# host's /etc/resolv.conf into a link to a stub that nothing serves here and
# enables its unit, which would break the host's DNS: the file is kept aside and
# put back by a rename, and the unit is masked.
if [[ $resolved_missing == true ]]; then
  echo "Installing: systemd-resolved (the host's resolver file kept, the unit masked)"
  kept=/etc/.resolv.conf.hx-install-deps
  $sudo cp -a /etc/resolv.conf "$kept"
  $sudo ln -sfn /dev/null /etc/systemd/system/systemd-resolved.service
  $sudo apt-get install -y -q --no-install-recommends systemd-resolved || {
    $sudo mv -f "$kept" /etc/resolv.conf
    exit 1
  }
  $sudo mv -f "$kept" /etc/resolv.conf
  $sudo rm -f /etc/.resolv.conf.systemd-resolved.bak
  $sudo ln -sfn /dev/null /etc/systemd/system/systemd-resolved.service
fi

if [[ $openresolv_missing == true ]]; then
  echo "Unpacking openresolv into $openresolv_tree for the test bed"
  download=$(mktemp -d)
  (cd "$download" && apt-get download -q openresolv)
  $sudo mkdir -p "$openresolv_tree"
  $sudo dpkg-deb -x "$download"/openresolv_*.deb "$openresolv_tree"
  rm -rf "$download"
fi
