#!/usr/bin/env bash
# The one command that builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# one compiler cache for every clone: paths are taken relative to the clone, so a fresh clone
# of the same sources hits what the last build left
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}" \
  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
started=$SECONDS
cmake --preset default >/dev/null
cmake --build --preset default
echo "build (default): $((SECONDS - started)) s"
if [ "${TARNWICK_ASAN:-1}" = 1 ]; then
  started=$SECONDS
  cmake --preset asan >/dev/null
  # only what runs under the sanitizers: the reliability tests and benchmarks are left out
  cmake --build --preset asan --target unit_tests integration_tests host_tests sync_tests
  echo "build (asan): $((SECONDS - started)) s"
fi
exec scripts/with-services.sh scripts/run-tests.sh
