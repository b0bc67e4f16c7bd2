#!/usr/bin/env bash
# Builds every fuzz target into build/fuzz (or $FUZZ_BUILD_DIR) with clang 14.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FUZZ_BUILD_DIR:-build/fuzz}
cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}" >/dev/null
cmake --build "$dir" -j "${FUZZ_JOBS:-2}"
