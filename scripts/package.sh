#!/usr/bin/env bash
# Builds the Debian package and checks it the way an installation would use
# it, without touching this machine's own package database or services:
#   1. runs lintian on it (no errors; warnings are printed) and prints the
#      launcher unit's offline systemd-analyze security score;
#   2. installs it with dpkg into a fresh, empty root, where the maintainer
#      scripts enable the launcher's unit;
#   3. checks that every program and library in it finds its libraries and
#      carries the hardening (PIE, full RELRO, stack protector, FORTIFY);
#   4. starts the installed client (offscreen, own HOME) up to its login window
#      and stops it with SIGTERM;
#   5. edits a conffile and installs the package again: the edit stays;
#   6. removes it (only the conffiles and the unit's enablement stay), then
#      purges it and checks that nothing of it is left.
#   scripts/package.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
package_id=com.qorvexsdp.client
unit=qrvsdp-tunnel-launcher.service
# The hardened unit rates 2.9; above this a change has given the launcher
# back more than the tunnel needs.
max_unit_exposure=4.0

cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/package/*.deb)
echo "package: $deb"

# lintian: no errors. Its other findings are printed for the reader.
lintian_status=0
lintian --fail-on error "$deb" >"$build/package/lintian.txt" 2>&1 || lintian_status=$?
sed 's/^/lintian: /' "$build/package/lintian.txt"
[[ $lintian_status -eq 0 ]] || { echo "lintian reports errors" >&2; exit 1; }
echo "lintian: no errors"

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
doc=/usr/share/doc/qrvsdp-client
unit_file=$root/lib/systemd/system/$unit
# Enabled by postinst, as dpkg --root lets deb-systemd-helper do in that root.
enablement=$root/etc/systemd/system/multi-user.target.wants/$unit
[[ -L $enablement ]] || { echo "postinst did not enable $unit" >&2; exit 1; }
echo "postinst: $unit enabled"

security=$(systemd-analyze security --offline=yes "$unit_file" 2>&1)
exposure=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
[[ -n $exposure ]] || { echo "$security" >&2; echo "no exposure level for $unit" >&2; exit 1; }
echo "unit: $(grep '^→ Overall exposure level' <<<"$security")"
if awk -v level="$exposure" -v limit="$max_unit_exposure" 'BEGIN { exit !(level > limit) }'; then
  echo "$security" >&2
  echo "the unit's exposure $exposure is above $max_unit_exposure" >&2
  exit 1
fi
for path in bin/qrvsdp-client-linux bin/tunshim bin/tunnel-relay bin/tunnel-launcher \
            bin/dump_upload lib/libplatformsdk.so lib/libwebviewwrap.so etc/hxconfig.ini \
            etc/platformsdk.conf \
            bin/extra/config/product.ini var/res/font/SourceHanSansCN-Medium.ttf; do
  [[ -e $files/$path ]] || { echo "missing in the package: $path" >&2; exit 1; }
done
# deb-systemd-helper's record of what it enabled is the system's, not the package's.
outside=$(cd "$root" && find . -type f ! -path './var/lib/dpkg/*' ! -path "./opt/apps/$package_id/*" \
  ! -path './var/lib/systemd/deb-systemd-helper-enabled/*' | sort)
expected=$(printf '%s\n' "./usr/share/applications/$package_id.desktop" \
  "./usr/share/icons/hicolor/64x64/apps/$package_id.png" \
  "./lib/systemd/system/$unit" ".$doc/copyright" ".$doc/changelog.gz" \
  ./usr/share/lintian/overrides/qrvsdp-client | sort)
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

# Debian's hardening, read from each ELF file the way hardening-check does.
# FORTIFY shows as imports of checked functions (__memcpy_chk, ...); a file
# that calls none of the functions FORTIFY can check has nothing to show.
fortifiable='memcpy|memmove|memset|mempcpy|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|v?s?n?printf|v?fprintf|v?dprintf|v?asprintf|read|pread64|readlink|readlinkat|recv|recvfrom|fgets|fread|getcwd|realpath|gets|poll|ppoll|wc[a-z]*|mbs[a-z]*'
hardening_failed=0
while IFS= read -r binary; do
  [[ $(head -c 4 "$binary") == $'\x7fELF' ]] || continue
  name=${binary#"$files/"}
  headers=$(readelf -hlW "$binary")
  dynamic=$(readelf -dW "$binary")
  imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  report=()
  if grep -q 'Type: *DYN' <<<"$headers" && grep -q 'INTERP' <<<"$headers"; then
    report+=("PIE yes")
  elif [[ $name == lib/* ]]; then
    report+=("PIE n/a (library)")
  else
    report+=("PIE NO")
  fi
  if grep -q 'GNU_RELRO' <<<"$headers" && grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic"; then
    report+=("full RELRO yes")
  else
    report+=("full RELRO NO")
  fi
  if grep -qx '__stack_chk_fail' <<<"$imports"; then
    report+=("stack protector yes")
  else
    report+=("stack protector NO")
  fi
  if grep -Eq '^__.*_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$imports")"; then
    report+=("FORTIFY yes")
  elif ! grep -Eqx "($fortifiable)" <<<"$imports"; then
    report+=("FORTIFY n/a (no checkable calls)")
  else
    report+=("FORTIFY NO")
  fi
  line=$(IFS=,; echo "${report[*]}")
  echo "hardening: $name: ${line//,/, }"
  [[ $line != *NO* ]] || hardening_failed=1
done < <(find "$files" -type f | sort)
[[ $hardening_failed -eq 0 ]] || { echo "programs or libraries without the hardening" >&2; exit 1; }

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

# An upgrade keeps what an administrator edited in a conffile.
conffile=$files/bin/extra/config/product.ini
edit='password_key=edited by the administrator'
echo "$edit" >>"$conffile"
dpkg --root="$root" --force-depends --force-script-chrootless --force-confold -i "$deb" \
  >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; exit 1; }
grep -qx "$edit" "$conffile" || { echo "the upgrade overwrote the edited product.ini" >&2; exit 1; }
echo "upgrade: the edited conffile product.ini kept"

# Removal leaves only the conffiles and the unit's enablement, as Debian's
# packages do until they are purged.
dpkg --root="$root" --force-script-chrootless -r qrvsdp-client >/dev/null
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | sed 's|^|.|' | sort)
left=$(cd "$root" && find . \( -type f -o -type l \) ! -path './var/lib/dpkg/*' \
  ! -path './etc/systemd/*' ! -path './var/lib/systemd/*' | sort)
if [[ $left != "$conffiles" ]]; then
  echo "left behind after removal, besides the enablement:" >&2
  echo "$left" >&2
  exit 1
fi
echo "removal: only the conffiles and the unit's enablement left"

# Purging also forgets the enablement and the launcher's state folder.
mkdir -p "$root/var/lib/qrvsdp-tunnel"
echo record >"$root/var/lib/qrvsdp-tunnel/host-state"
dpkg --root="$root" --force-script-chrootless --purge qrvsdp-client >/dev/null
# The folders deb-systemd-helper made for the enablement stay, empty, as on a
# system where systemd owns them; anything in them would be listed.
left=$(cd "$root" && find . ! -path './var/lib/dpkg*' ! -path . ! -path ./var ! -path ./var/lib \
  ! -path ./etc ! -path ./etc/systemd ! -path ./etc/systemd/system ! -path ./var/lib/systemd | sort)
if [[ -n $left ]]; then
  echo "left behind after purge:" >&2
  echo "$left" >&2
  exit 1
fi
echo "purge: nothing left behind"
