#!/usr/bin/env bash
# Runs a command inside a throw-away test bed of two hosts joined by a veth pair:
#
#   client host  the bed's own network namespace, where tunshim, the relay and the
#                test program run: hxc0 10.200.0.1/24 fd20::1/64, default routes
#                via the far host.
#   far host     network namespace "far": hxf0 10.200.0.2/24 fd20::2/64, and the
#                protected networks 10.201.0.0/24 and fd21::/64, of which
#                .1/::1 (where the servers listen) and .9/::9 (hosts that are
#                pinned outside the tunnel) sit on its loopback interface.
#
# The bed also has private mount and PID namespaces: its own /run (namespace
# names), /dev/shm (the stop semaphore), /tmp (so that what a killed program
# leaves there goes with the bed), /etc (an overlay whose changes stay in the
# bed, so that a resolver file replaced by a rename is the bed's own; it starts
# as a fixture file) and /proc, so that only the bed's processes are listed. The addresses are exported as
# HX_* variables (see export_bed below). When the command ends, however it ends,
# the kernel removes all of it; the host's interfaces, addresses, routes, rules,
# resolver file and stop semaphore are compared before and after, and any
# difference fails the run.
#
# With HX_TESTBED_RESOLVER set, a resolver manager runs inside the bed and owns
# its /etc/resolv.conf: "resolved" starts a private system bus (dbus-daemon)
# with systemd-resolved on it and links the file to resolved's stub;
# "openresolv" mounts an unpacked openresolv (scripts/install-deps.sh) over the
# bed's /usr and has it write the file from a record for hxc0. Either is
# skipped (77) with its reason when it cannot run here.
#
#   netns_testbed.sh COMMAND [ARGS...]
# Exit status: the command's; 77 (skipped) when not root or the resolver
# manager cannot run; 1 when the host changed.
set -euo pipefail

readonly stop_semaphore=/dev/shm/sem.a9e3aec4-add8-4acd-a4af-1f86b9f1ca70
readonly skip_status=77

export_bed() {
  export HX_TESTBED=1
  export HX_FAR_NS=far
  export HX_EGRESS_DEV=hxc0
  export HX_CLIENT_ADDR=10.200.0.1 HX_CLIENT_ADDR6=fd20::1
  export HX_FAR_ADDR=10.200.0.2 HX_FAR_ADDR6=fd20::2
  export HX_PROTECTED_NET=10.201.0.0/24 HX_PROTECTED_NET6=fd21::/64
  export HX_SERVER_ADDR=10.201.0.1 HX_SERVER_ADDR6=fd21::1
  export HX_PINNED_ADDR=10.201.0.9 HX_PINNED_ADDR6=fd21::9
}

# What the bed could change on the host, without counters and timers that move
# on their own.
host_state() {
  ip -o link show | awk '{print $2}'
  ip -o addr show | sed -E 's/ (valid_lft|preferred_lft) [^ ]+//g'
  ip route show table all
  ip -6 route show table all | sed -E 's/ expires [^ ]+//'
  ip rule show
  ip -6 rule show
  ip netns list 2>/dev/null || true
  sha256sum /etc/resolv.conf 2>/dev/null || echo "no /etc/resolv.conf"
  ls -l "$stop_semaphore" 2>/dev/null || echo "no stop semaphore"
}

build_hosts() {
  ip link set lo up
  ip netns add "$HX_FAR_NS"
  ip -n "$HX_FAR_NS" link set lo up
  ip link add hxc0 type veth peer name hxf0 netns "$HX_FAR_NS"
  ip addr add "$HX_CLIENT_ADDR/24" dev hxc0
  ip addr add "$HX_CLIENT_ADDR6/64" dev hxc0 nodad
  ip link set hxc0 up
  ip route add default via "$HX_FAR_ADDR"
  ip -6 route add default via "$HX_FAR_ADDR6"

  ip -n "$HX_FAR_NS" addr add "$HX_FAR_ADDR/24" dev hxf0
  ip -n "$HX_FAR_NS" addr add "$HX_FAR_ADDR6/64" dev hxf0 nodad
  ip -n "$HX_FAR_NS" link set hxf0 up
  # The pair carries traffic only once both ends report it up.
  local tries
  for tries in $(seq 50); do
    ip -o link show hxc0 | grep -q 'state UP' &&
      ip -n "$HX_FAR_NS" -o link show hxf0 | grep -q 'state UP' && break
    sleep 0.1
  done
  # The protected hosts live on the far host's loopback interface.
  for address in "$HX_SERVER_ADDR/32" "$HX_PINNED_ADDR/32"; do
    ip -n "$HX_FAR_NS" addr add "$address" dev lo
  done
  for address in "$HX_SERVER_ADDR6/128" "$HX_PINNED_ADDR6/128"; do
    ip -n "$HX_FAR_NS" addr add "$address" dev lo
  done
}

readonly openresolv_tree=/usr/local/lib/hx-testbed/openresolv
readonly resolved_daemon=/usr/lib/systemd/systemd-resolved

skip() {
  echo "SKIPPED: $*"
  exit "$skip_status"
}

# Shows $1 over folder $2 of the bed's /usr: an overlay whose upper layer holds
# copies, so that the host's folder is never written.
overlay_usr() {
  local name
  name=$(basename "$2")
  mkdir -p "/run/hx-testbed/$name-upper" "/run/hx-testbed/$name-work"
  cp -a "$1"/. "/run/hx-testbed/$name-upper/"
  mount -n -t overlay "hx-testbed-$name" \
    -o "lowerdir=$2,upperdir=/run/hx-testbed/$name-upper,workdir=/run/hx-testbed/$name-work" "$2"
}

start_resolved() {
  [[ -x $resolved_daemon ]] || skip "systemd-resolved is not installed (scripts/install-deps.sh)"
  command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed (scripts/install-deps.sh)"
  mkdir -p /run/dbus /run/systemd
  dbus-daemon --system --fork --nopidfile || skip "the bed's system bus did not start"
  "$resolved_daemon" >/run/hx-testbed/resolved.log 2>&1 &
  local tries
  for tries in $(seq 50); do
    [[ -e /run/systemd/resolve/stub-resolv.conf ]] && resolvectl status >/dev/null 2>&1 && break
    sleep 0.1
  done
  resolvectl status >/dev/null 2>&1 ||
    skip "systemd-resolved did not come up in the bed: $(tail -n 3 /run/hx-testbed/resolved.log)"
  ln -sfn ../run/systemd/resolve/stub-resolv.conf /etc/resolv.conf
}

start_openresolv() {
  [[ -x $openresolv_tree/sbin/resolvconf ]] ||
    skip "no unpacked openresolv at $openresolv_tree (scripts/install-deps.sh)"
  mkdir -p /run/hx-testbed/openresolv-sbin
  cp "$openresolv_tree/sbin/resolvconf" /run/hx-testbed/openresolv-sbin/
  overlay_usr /run/hx-testbed/openresolv-sbin /usr/sbin
  mkdir -p /run/hx-testbed/openresolv-lib
  cp -a "$openresolv_tree/lib/resolvconf" /run/hx-testbed/openresolv-lib/
  overlay_usr /run/hx-testbed/openresolv-lib /usr/lib
  cp "$openresolv_tree/etc/resolvconf.conf" /etc/resolvconf.conf
  rm -f /etc/resolv.conf
  printf 'nameserver 192.0.2.53\n' | resolvconf -a hxc0 || skip "openresolv does not run in the bed"
}

start_resolver_manager() {
  case ${HX_TESTBED_RESOLVER:-} in
  "") ;;
  resolved) start_resolved ;;
  openresolv) start_openresolv ;;
  *)
    echo "unknown HX_TESTBED_RESOLVER: $HX_TESTBED_RESOLVER" >&2
    exit 2
    ;;
  esac
}

teardown() {
  ip netns pids "$HX_FAR_NS" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  ip netns del "$HX_FAR_NS" 2>/dev/null || true
}

# Shows what the host's folder $1 holds at $2, a new folder readable by all.
keep_host_folder() {
  local child target
  mkdir -m 0755 -p "$2"
  for child in "$1"/* "$1"/.[!.]*; do
    [[ -e $child || -L $child ]] || continue
    target=$2/$(basename "$child")
    if [[ -L $child ]]; then
      cp -P "$child" "$target"
    elif [[ -d $child ]]; then
      mkdir -p "$target"
      mount -n --bind "$child" "$target"
    else
      touch "$target"
      mount -n --bind "$child" "$target"
    fi
  done
}

# Runs as PID 1 of the bed's PID namespace, in its own network and mount
# namespaces. Mounts are made with -n so that nothing is recorded under the
# host's /run.
inside() {
  local resolver
  resolver=$(readlink -f /etc/resolv.conf)
  mount -n --make-rprivate /
  mount -n -t tmpfs -o mode=0755 hx-testbed-run /run
  mkdir -p /run/netns /run/hx-testbed
  mount -n -t tmpfs -o mode=1777 hx-testbed-shm /dev/shm
  # The bed's own /tmp keeps what its programs leave from the host. A checkout
  # and build that live under the host's /tmp come back through bind mounts of
  # what their folder holds, in a folder open to the bed's other users (a
  # mktemp folder is its owner's alone).
  local kept=() path entry
  for path in "$(readlink -f "$0")" "$(readlink -f "$1")" "$PWD"; do
    [[ $path == /tmp/?* ]] && kept+=("$(cut -d/ -f1-3 <<<"$path")")
  done
  mkdir -p /run/hx-testbed/host-tmp
  mount -n --bind /tmp /run/hx-testbed/host-tmp
  mount -n -t tmpfs -o mode=1777 hx-testbed-tmp /tmp
  for entry in $(printf '%s\n' "${kept[@]}" | sort -u); do
    keep_host_folder "/run/hx-testbed/host-tmp/${entry#/tmp/}" "$entry"
  done
  mkdir -p /run/hx-testbed/etc-changes /run/hx-testbed/etc-work
  mount -n -t overlay hx-testbed-etc \
    -o lowerdir=/etc,upperdir=/run/hx-testbed/etc-changes,workdir=/run/hx-testbed/etc-work /etc
  # A resolver file that links into /run gets its target back after the mount above.
  mkdir -p "$(dirname "$resolver")"
  printf '# test bed resolver\nnameserver 192.0.2.53\n' >"$resolver"

  export_bed
  trap teardown EXIT
  build_hosts
  start_resolver_manager
  "$@"
}

if [[ ${1:-} == --inside ]]; then
  shift
  inside "$@"
  exit $?
fi

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: the tunnel test bed needs root (network, mount and PID namespaces, a TUN device); run it as root"
  exit "$skip_status"
fi

before=$(host_state)
status=0
# If this script is killed, setpriv's death signal ends unshare, and unshare's
# ends the bed's PID 1: the kernel then removes every namespace of the bed.
setpriv --pdeathsig KILL -- unshare --net --mount --pid --fork --kill-child --mount-proc \
  --propagation private -- "$0" --inside "$@" || status=$?
after=$(host_state)
if [[ "$before" != "$after" ]]; then
  echo "TEST BED LEAK: the host changed during the run:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
exit "$status"
