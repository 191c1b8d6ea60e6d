#!/usr/bin/env bash
# Two build folders with different vendor domains each embed the front end that
# was built for them, whatever order they are built in: configure A and B, build
# A, B, then A again, and compare A's embedded script hash before and after.
# Usage: frontend_per_build_folder.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-build-folders.XXXXXX")
trap 'rm -rf "$work"' EXIT

configure() {  # folder domain
  cmake -S "$source_dir" -B "$work/$1" -DVANTOREL_DOMAIN="$2" -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 >"$work/$1.configure.log"
}

# Builds only what the embedded table needs and prints the script hash it holds.
embedded_hash() {  # folder
  cmake --build "$work/$1" --target vantorel_embed -j4 >"$work/$1.build.log" 2>&1 ||
    { cat "$work/$1.build.log" >&2; exit 1; }
  grep -o "'sha256-[A-Za-z0-9+/=]*'" "$work/$1/generated/embedded_assets.cpp"
}

configure a a-vendor.example
configure b b-vendor.example
first_a=$(embedded_hash a)
b=$(embedded_hash b)
second_a=$(embedded_hash a)

echo "A: $first_a, B: $b, A again: $second_a"
# the domain is compiled into the script, so the two folders must differ
[ "$first_a" != "$b" ] || { echo "FAIL: both build folders embed the same script" >&2; exit 1; }
[ "$first_a" = "$second_a" ] || { echo "FAIL: rebuilding A embedded another folder's front end" >&2; exit 1; }
echo "PASS"
