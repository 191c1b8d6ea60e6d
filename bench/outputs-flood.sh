#!/usr/bin/env bash
# The output-name flood (bench/outputs-flood.cpp) against a build's engine
# library. Usage: bash bench/outputs-flood.sh BUILD_DIR [> results]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "$1" && pwd)
tool="$build_dir/bench-tools/outputs-flood"
mkdir -p "$(dirname "$tool")"
c++ -std=c++20 -O2 -I "$repo/src" -o "$tool" "$repo/bench/outputs-flood.cpp" \
  "$build_dir/src/ffmpeg/libvantorel_ffmpeg.a" "$build_dir/src/common/libvantorel_common.a" -lpthread
echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" 2000
"$tool" 10000
"$tool" 2000 same
