#!/usr/bin/env bash
# Runs the speed benchmark (bench/speed.mjs) against a test build under its own
# X server and session bus. Usage: bash bench/speed.sh BUILD_DIR [> results]
# The table and the ratios go to standard output, progress to standard error.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "$1" && pwd)
export VANTOREL_BIN=${VANTOREL_BIN:-$build_dir/src/lib/vantorel}
export E2E_ARTIFACTS=${E2E_ARTIFACTS:-$build_dir/bench-artifacts}
mkdir -p "$E2E_ARTIFACTS"
# The start-up figures' yardstick and stopwatch (bench/bare-window.c, bench/paint-watch.c).
tools="$build_dir/bench-tools"
mkdir -p "$tools"
cc -O2 -o "$tools/bare-window" "$repo/bench/bare-window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -o "$tools/paint-watch" "$repo/bench/paint-watch.c" $(pkg-config --cflags --libs x11)
export BENCH_BARE_WINDOW="$tools/bare-window" BENCH_PAINT_WATCH="$tools/paint-watch"
cd "$repo"
# Conversion speed, memory and quality beside ffmpeg's recipes and HandBrake (bench/conversions.bench-run.ts).
[[ -z ${BENCH_ONLY:-} || ,$BENCH_ONLY, == *,conversions,* ]] && BENCH_OUT=${BENCH_CONVERSIONS_OUT:-$repo/bench/conversions.results.txt} node_modules/.bin/vitest run --config bench/vitest.config.ts bench/conversions.bench-run.ts >&2
exec dbus-run-session -- xvfb-run -a -s "-ac -screen 0 1280x1024x24" node bench/speed.mjs
