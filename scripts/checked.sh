#!/usr/bin/env bash
# The test suite under sanitizers; any report fails.
#   scripts/checked.sh [asan|tsan]...        (default: both)
# asan: the whole suite built with ASan and UBSan.
# tsan: the tests of the threaded parts (session and context, platform library
#       and simulator, the tunnel's packet loop) built with ThreadSanitizer.
# Every sanitized process, test programs and the programs they start alike,
# writes its reports into the build's sanitizer-reports/ folder, so a report
# from a child process that its test does not look at still fails the run.
set -euo pipefail
# Sanitized code runs several times slower; the tests' time limits stretch.
export HX_TEST_TIME_SCALE=${HX_TEST_TIME_SCALE:-4}
top=$(cd "$(dirname "$0")/.." && pwd)
suppressions=$top/tests/sanitizers
tsan_labels='^platform$'
# The session's and context's tests whose threads are ours: where a QThread's
# end is joined inside Qt (the location lookup, the session's use of it), Qt's
# uninstrumented wait hides the join and every such test reports a race.
tsan_tests='^(hxcontext_test|session_integration_test|tun_process_linux_test|tun_packet_process_test|tunshim_netns_test)$'

"$top/scripts/install-deps.sh"

# Runs ctest in a sanitized build with reports collected; fails on any.
run_checked() {
  local build=$1
  shift
  local reports=$build/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  # Programs that tests start as other users write their reports here too.
  chmod 1777 "$reports"
  local status=0
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
  local found
  found=$(find "$reports" -type f | sort)
  if [[ -n $found ]]; then
    for report in $found; do
      echo "== sanitizer report $report" >&2
      head -n 60 "$report" >&2
    done
    status=1
  fi
  return $status
}

check_asan() {
  "$top/scripts/sanitized-build.sh" asan
  local reports=$top/build-asan/sanitizer-reports/report
  ASAN_OPTIONS="log_path=$reports:suppressions=$suppressions/asan.supp" \
  LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="log_path=$reports:print_stacktrace=1:halt_on_error=1" \
    run_checked "$top/build-asan"
}

check_tsan() {
  local build=$top/build-tsan
  # Configure first: ctest then names the tests to build and run.
  "$top/scripts/sanitized-build.sh" tsan help >/dev/null
  local targets
  targets=$( (cd "$build" && ctest -N -L "$tsan_labels"; cd "$build" && ctest -N -R "$tsan_tests") |
    awk '/Test +#/ {print $3}' | sort -u)
  # shellcheck disable=SC2086 # one target per word
  "$top/scripts/sanitized-build.sh" tsan $targets controller-sim tunshim tunnel-relay
  local reports=$build/sanitizer-reports/report
  TSAN_OPTIONS="log_path=$reports:suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
    run_checked "$build" -R "^($(echo $targets | tr ' ' '|'))\$"
}

kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)
for kind in "${kinds[@]}"; do
  case $kind in
    asan) check_asan ;;
    tsan) check_tsan ;;
    *) echo "unknown check: $kind (asan or tsan)" >&2; exit 2 ;;
  esac
done
