#!/usr/bin/env bash
# Runs the end-to-end journeys in lanes side by side (JOURNEY_LANES, default 2).
# Each lane has a display, a keyring and a home of its own, so two programs never
# share a lock, a remembered account or a screen. A journey's output is shown whole
# when it ends; the last line counts the journeys that failed.
# Usage: run-journeys.sh [journey files…] (default: every tests/e2e/*.test.mjs)
set -uo pipefail
cd "$(dirname "$0")/.."

lanes=${JOURNEY_LANES:-2}
if [ $# -gt 0 ]; then journeys=("$@"); else journeys=(tests/e2e/*.test.mjs); fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

run_lane() {
  local lane=$1
  shift
  mkdir -p "$results/home-$lane"
  HOME="$results/home-$lane" scripts/with-services.sh bash -c '
    results=$1
    shift
    for t in "$@"; do
      name=$(basename "$t" .test.mjs)
      start=$SECONDS
      node --test "$t" >"$results/$name.log" 2>&1
      echo $? >"$results/$name.status"
      # whole blocks only, so two lanes never interleave inside a journey
      { echo; echo "=== end to end: $name ($((SECONDS - start)) s)"; cat "$results/$name.log"; } | flock "$results" cat
    done
  ' bash "$results" "$@"
}

pids=()
for ((lane = 0; lane < lanes; lane++)); do
  share=()
  for i in "${!journeys[@]}"; do
    ((i % lanes == lane)) && share+=("${journeys[$i]}")
  done
  [ ${#share[@]} -gt 0 ] || continue
  run_lane "$lane" "${share[@]}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

failed=()
for t in "${journeys[@]}"; do
  name=$(basename "$t" .test.mjs)
  [ "$(cat "$results/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done
echo
echo "journeys: $((${#journeys[@]} - ${#failed[@]})) passed, ${#failed[@]} failed ${failed[*]}"
[ ${#failed[@]} -eq 0 ]
