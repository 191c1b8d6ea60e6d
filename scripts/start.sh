#!/usr/bin/env bash
# Installs everything, builds the program and starts it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
ensure_apt "${APT_PACKAGES[@]}"
ensure_node
ensure_npm_deps
build "$ROOT/build" -DVANTOREL_TEST_BUILD=OFF -DBUILD_TESTING=OFF
exec "$ROOT/build/src/lib/vantorel"
