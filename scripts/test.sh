#!/usr/bin/env bash
# The one command that builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ "${TARNWICK_ASAN:-1}" = 1 ]; then
  cmake --preset asan >/dev/null
  # only what runs under the sanitizers: the reliability tests and benchmarks are left out
  cmake --build --preset asan --target unit_tests integration_tests host_tests sync_tests
fi
exec scripts/with-services.sh scripts/run-tests.sh
