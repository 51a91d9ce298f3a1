#!/usr/bin/env bash
# Builds the Debian package and checks it the way an installation would use
# it, without touching this machine's own package database:
#   1. installs it with dpkg into a fresh, empty root;
#   2. checks that every program and library in it finds its libraries;
#   3. starts the installed client (offscreen, own HOME) up to its login window
#      and stops it with SIGTERM;
#   4. removes it and checks that nothing of it is left.
#   scripts/package.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
package_id=com.qorvexsdp.client

cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/package/*.deb)
echo "package: $deb"

work=$(mktemp -d)
client_pid=
cleanup() { [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
echo "depends: $(dpkg-deb -f "$deb" Depends)"
# The fresh root has no other packages, so the declared dependencies cannot be
# met there; that they resolve is checked with ldd below.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.out" 2>&1 || {
  cat "$work/dpkg.out" >&2
  exit 1
}
files=$root/opt/apps/$package_id/files
for path in bin/qrvsdp-client-linux bin/tunshim bin/tunnel-relay bin/tunnel-launcher \
            bin/dump_upload lib/libplatformsdk.so lib/libwebviewwrap.so etc/hxconfig.ini \
            etc/platformsdk.conf \
            bin/extra/config/product.ini var/res/font/SourceHanSansCN-Medium.ttf; do
  [[ -e $files/$path ]] || { echo "missing in the package: $path" >&2; exit 1; }
done
outside=$(cd "$root" && find . -type f ! -path './var/lib/dpkg/*' ! -path "./opt/apps/$package_id/*" | sort)
expected=$(printf '%s\n' "./usr/share/applications/$package_id.desktop" \
  "./usr/share/icons/hicolor/64x64/apps/$package_id.png" \
  ./lib/systemd/system/qrvsdp-tunnel-launcher.service | sort)
if [[ $outside != "$expected" ]]; then
  echo "files outside the package's folders:" >&2
  echo "$outside" >&2
  exit 1
fi

missing=$(for binary in "$files"/bin/* "$files"/lib/*.so; do
  [[ -f $binary && -x $binary || $binary == *.so ]] || continue
  ldd "$binary" 2>/dev/null | grep 'not found' | sed "s|^|$(basename "$binary"): |"
done || true)
if [[ -n $missing ]]; then
  echo "libraries that do not resolve:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "libraries: every program and library resolves its own"

home=$work/home
mkdir -p "$home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
HOME=$home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$home/.config \
  QT_QPA_PLATFORM=offscreen "$files/bin/qrvsdp-client-linux" >"$work/client.out" 2>&1 &
client_pid=$!
log="$home/Documents/QRVSDP Files/Log/Client/sdpclient.log"
for _ in $(seq 150); do
  grep -q 'App Init version' "$log" 2>/dev/null && break
  sleep 0.2
done
grep -q 'App Init version: 3.8.1.0219 os: linux' "$log" || {
  cat "$work/client.out" >&2
  echo "the installed client did not start" >&2
  exit 1
}
# The template reached the user's configuration on this first start.
[[ -f "$home/Documents/QRVSDP Files/config/hxconfig.ini" ]] || { echo "no configuration" >&2; exit 1; }
sleep 1
kill -TERM "$client_pid"
status=0
wait "$client_pid" || status=$?
client_pid=
[[ $status -eq 0 ]] || { cat "$work/client.out" >&2; echo "the client ended with $status" >&2; exit 1; }
grep -q 'App FInit.' "$log" || { echo "the client did not finish in order" >&2; exit 1; }
echo "installed client: started to its login window and stopped in order"

dpkg --root="$root" --force-script-chrootless -r qrvsdp-client >/dev/null
left=$(cd "$root" && find . ! -path './var/lib/dpkg*' ! -path . ! -path ./var ! -path ./var/lib | sort)
if [[ -n $left ]]; then
  echo "left behind after removal:" >&2
  echo "$left" >&2
  exit 1
fi
echo "removal: nothing left behind"
