#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) and runs each for a bounded time.
#   scripts/fuzz.sh                      30 s per target
#   FUZZ_SECONDS=3600 scripts/fuzz.sh    a longer run
#   scripts/fuzz.sh url_links local_name only these targets
# Inputs found along the way are kept in build/fuzz/corpus/<target> (the
# seeds in fuzz/corpus/ are only read); a crashing input is saved in
# build/fuzz/crashes/ and replays with `build/fuzz/<target> <file>`.
# Ends with each target's executions and coverage; fails on any crash.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
dir=${FUZZ_BUILD_DIR:-build/fuzz}
export FUZZ_BUILD_DIR=$dir
fuzz/build.sh || { echo "fuzz build failed"; exit 2; }

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

summary=()
crashed=0
for t in "${targets[@]}"; do
  [ -x "$dir/$t" ] || { echo "no fuzz target $t"; exit 2; }
  mkdir -p "$dir/corpus/$t" "$dir/crashes" "$dir/logs"
  log="$dir/logs/$t.log"
  echo "=== $t (${seconds} s)"
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$dir/$t" "$dir/corpus/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.*corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  if [ $status -eq 0 ]; then
    result=ok
  else
    result="CRASH (exit $status)"
    crashed=1
    grep -E 'ERROR|runtime error|fuzz check failed|SUMMARY|Test unit written' "$log" | head -8
  fi
  summary+=("$(printf '%-16s %12s %8s %8s %8s  %s' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$result")")
done

echo
printf '%-16s %12s %8s %8s %8s  %s\n' target executions edges features corpus result
printf '%s\n' "${summary[@]}"
exit $crashed
