#!/usr/bin/env bash
# The program opens the libraries of its online, install and update commands
# when they are first used: none of them may be a library the executable
# names for the loader, which would map it (and its own libraries) at start.
set -euo pipefail
program=$1
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program" >&2; exit 1; }
found=$(grep -E '^lib(curl|ssl|crypto|archive|lzma|sodium|brotlienc|exiv2)\.' <<<"$needed" || true)
if [ -n "$found" ]; then
  echo "linked at start, though opened only when first used:" >&2
  echo "$found" >&2
  exit 1
fi
echo "none of the lazily opened libraries is linked ($(wc -l <<<"$needed") libraries named)"
