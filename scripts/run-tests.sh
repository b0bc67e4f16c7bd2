#!/usr/bin/env bash
# Runs every test layer; expects the build in build/default (and build/asan
# when TARNWICK_ASAN=1) and the services of scripts/with-services.sh.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
failures=()
times=()
suite() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local started=$SECONDS outcome=passed
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
    outcome=FAILED
  fi
  times+=("$(printf '%5d s  %-6s %s' $((SECONDS - started)) "$outcome" "$name")")
}

suite "storage emulator" node --test tools/kodo-emulator/test/
suite "page logic (vitest)" bash -c 'cd frontend && npx vitest run --reporter=dot'
# GoogleTest prints only the failing tests, so a failure stays visible in a
# shortened log.
export GTEST_BRIEF=1
# The long binaries run as shards (tests/CMakeLists.txt); much of their time is
# spent waiting on the emulator, so two at a time pay even on one core.
jobs=$(nproc)
[ "$jobs" -ge 2 ] || jobs=2
suite "C++ tests" ctest --preset default -LE reliability -j "$jobs"
# The fault storm and the crash soak print their figures, so their output is
# shown whole. They are timed for the optimised build and left out of the
# sanitizer pass.
suite "reliability: fault storm and crash soak" ctest --preset default -L reliability -V -j "$jobs"
if [ "${TARNWICK_ASAN:-1}" = 1 ]; then
  suite "C++ tests under AddressSanitizer" ctest --preset asan -LE reliability -j "$jobs"
fi
# 15 s per target here: a smoke pass over every target; longer runs are by hand.
export FUZZ_SECONDS=${FUZZ_SECONDS:-15}
suite "fuzz targets ($FUZZ_SECONDS s each)" scripts/fuzz.sh
# Two journeys at a time, each lane with a display and keyring of its own.
suite "end to end (journeys)" scripts/run-journeys.sh

echo
echo "suite times:"
printf '  %s\n' "${times[@]}"
[ ${#failures[@]} -gt 0 ] && printf 'failed: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
