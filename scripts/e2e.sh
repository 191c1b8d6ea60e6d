#!/usr/bin/env bash
# End-to-end suites against a test build: a private X server and session bus,
# then Node's test runner over tests/e2e. Usage: scripts/e2e.sh BUILD_DIR [SUITE...]
# (SUITE: a file under tests/e2e; all of them when none is named).
# Exit status is the test runner's (2 when the environment cannot be set up).
# VANTOREL_BIN (default BUILD_DIR/src/lib/vantorel), E2E_ARTIFACTS (default
# BUILD_DIR/e2e-artifacts: logs, screenshots, results.tap) and E2E_TIMEOUT
# (seconds for the whole run, default 300) may be set.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "$1" && pwd) || exit 2
shift
export VANTOREL_BIN=${VANTOREL_BIN:-$build_dir/src/lib/vantorel}
export E2E_ARTIFACTS=${E2E_ARTIFACTS:-$build_dir/e2e-artifacts}
suite_limit=${E2E_TIMEOUT:-300}

if [ ! -x "$VANTOREL_BIN" ]; then
  echo "e2e: no program at $VANTOREL_BIN" >&2
  exit 2
fi
for tool in Xvfb dbus-daemon WebKitWebDriver xdotool xprop openssl ffmpeg node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed" >&2; exit 2; }
done
mkdir -p "$E2E_ARTIFACTS"
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-e2e-run.XXXXXX")

# Every process the suites start carries this mark in its environment, so that
# what a killed runner left behind can still be found and ended by pid. This
# shell itself does not carry it, so neither it nor its helpers ever match.
run_mark="run-$$-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"

started_pids=()

descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

marked_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if grep -sqzxF "VANTOREL_E2E_RUN=$run_mark" "$environ"; then
      echo "$pid"
    fi
  done
}

stop_pids() {
  local pid tries
  [ $# -eq 0 ] && return
  kill -TERM "$@" 2>/dev/null
  for tries in $(seq 20); do
    local alive=0
    for pid in "$@"; do
      if [ -e /proc/"$pid" ] && ! grep -q '^State:.*Z' /proc/"$pid"/status 2>/dev/null; then alive=1; fi
    done
    [ $alive -eq 0 ] && return
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null
}

cleanup() {
  local targets=() pid i
  # The suites' own leftovers first, then the bus and the X server.
  for pid in $(marked_pids) $(for p in "${started_pids[@]}"; do descendants "$p"; done); do
    [[ " ${started_pids[*]} " == *" $pid "* ]] || targets+=("$pid")
  done
  stop_pids "${targets[@]}"
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    stop_pids "${started_pids[i]}"
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# X server on a display it picks itself.
VANTOREL_E2E_RUN=$run_mark Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
  3>"$work/display" >"$E2E_ARTIFACTS/xvfb.log" 2>&1 &
started_pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(tr -dc '0-9' <"$work/display")
if [ -z "$display" ]; then
  echo "e2e: Xvfb did not start (see $E2E_ARTIFACTS/xvfb.log)" >&2
  exit 2
fi
export DISPLAY=":$display"

# Private session bus; --fork returns once it listens. It activates no
# services, so no accessibility bus, dconf or portal appears behind the
# suites' back; a suite that needs a service on the bus owns the name itself.
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus=$(VANTOREL_E2E_RUN=$run_mark timeout 10 dbus-daemon --config-file="$work/session.conf" \
  --fork --print-address=1 --print-pid=1) || {
  echo "e2e: dbus-daemon did not start" >&2
  exit 2
}
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
bus_pid=$(sed -n 2p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
started_pids+=("$bus_pid")

echo "e2e: DISPLAY=$DISPLAY program=$VANTOREL_BIN artifacts=$E2E_ARTIFACTS"
cd "$repo" || exit 2
# The files are named one by one: Node 20 reads a directory argument as a
# folder to search, Node 21 and later as a file name.
shopt -s nullglob
if [ $# -gt 0 ]; then
  suites=()
  for suite in "$@"; do
    [ -f "$suite" ] || suite=tests/e2e/${suite#tests/e2e/}
    [ -f "$suite" ] || { echo "e2e: no suite $suite" >&2; exit 2; }
    suites+=("$suite")
  done
else
  suites=(tests/e2e/*.test.mjs)
fi
if [ ${#suites[@]} -eq 0 ]; then
  echo "e2e: no suites in tests/e2e" >&2
  exit 2
fi
VANTOREL_E2E_RUN=$run_mark timeout --kill-after=10 "$suite_limit" \
  node --test --test-concurrency=1 --test-timeout=180000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$E2E_ARTIFACTS/results.tap" \
  "${suites[@]}" &
runner=$!
started_pids+=("$runner")
wait "$runner"
status=$?
if [ $status -eq 124 ]; then
  echo "e2e: the suites did not finish within ${suite_limit}s" >&2
fi
exit $status
