#!/usr/bin/env bash
# Runs every test suite, each even when an earlier one failed, prints one summary line per
# suite and exits non-zero when any failed. The native tests and the end-to-end suite need a
# display, audio and D-Bus: they run inside a private test session each.
set -uo pipefail
cd "$(dirname "$0")/.."

names=()
results=()
durations=()

# A suite that hangs is ended after this many seconds (and counts as failed), so that the
# others still run and the whole stays inside CI's time.
SUITE_TIMEOUT=${SUITE_TIMEOUT:-1200}

run_suite() {
  local name=$1; shift
  printf '\n==== suite %s: %s\n' "$name" "$*"
  local start=$SECONDS rc=0
  timeout --kill-after=30 "$SUITE_TIMEOUT" "$@" || rc=$?
  if [ "$rc" -eq 124 ]; then printf 'suite %s: ended after %ss\n' "$name" "$SUITE_TIMEOUT"; fi
  names+=("$name")
  results+=("$rc")
  durations+=($((SECONDS - start)))
}

run_suite native scripts/test-session.sh ctest --test-dir build --output-on-failure
run_suite unit npm run test:unit
run_suite types npm run typecheck
run_suite lint npm run lint
run_suite format scripts/format.sh --check
run_suite pages scripts/test-session.sh npm run test:pages
run_suite fuzz scripts/fuzz.sh 5
run_suite e2e scripts/test-session.sh node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/

passed=0 failed=0
printf '\n==== summary\n'
for i in "${!names[@]}"; do
  if [ "${results[i]}" -eq 0 ]; then
    status=passed; passed=$((passed + 1))
  else
    status="FAILED (exit ${results[i]})"; failed=$((failed + 1))
  fi
  printf 'suite %-7s %s in %ss\n' "${names[i]}" "$status" "${durations[i]}"
done
printf 'suites: %d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
