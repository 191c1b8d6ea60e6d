#!/usr/bin/env bash
# Installs everything, builds the test build and runs every suite: C++,
# front end and end to end. Exits non-zero when any suite fails.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
set -e
ensure_apt "${APT_PACKAGES[@]}" "${TEST_APT_PACKAGES[@]}"
ensure_node
ensure_npm_deps
build "$ROOT/build-test" -DVANTOREL_TEST_BUILD=ON -DBUILD_TESTING=ON
set +e

status=0
log "C++ tests"
(cd "$ROOT/build-test" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1

log "front-end type check and tests"
(cd "$ROOT" && npx tsc --noEmit -p tsconfig.json) || status=1
(cd "$ROOT" && NO_COLOR=1 npx vitest run) || status=1

log "end-to-end tests"
E2E_TIMEOUT=${E2E_TIMEOUT:-1500} bash "$ROOT/scripts/e2e.sh" "$ROOT/build-test" || status=1

if [ "$status" -eq 0 ]; then log "every suite passed"; else log "some suites failed"; fi
exit "$status"
